// The render command's page helpers: relative hrefs, note hrefs and the document wrapper.
#include <gtest/gtest.h>

#include "core/vault_render/page.hpp"

using namespace norv::render::page;

// Folders shared by both paths are dropped, then one `../` is added for each folder left. From
// `design/pages` to `design/tokens.css`, `design` is shared and `pages` is left, giving
// `../tokens.css`. The target's last segment never counts as shared, hence `../a` for `a` and `a`.
TEST(RenderPage, RelativeHref) {
  struct Case {
    const char* folder;
    const char* target;
    const char* want;
  };
  for (auto c : {Case{"notes/sub", "design/tokens.css", "../../design/tokens.css"},
                 Case{"design/pages", "design/tokens.css", "../tokens.css"}, Case{"design", "design/tokens.css", "tokens.css"},
                 Case{"", "design/tokens.css", "design/tokens.css"}, Case{"a", "a", "../a"},
                 Case{"notes", "img/p.png", "../img/p.png"}, Case{"", "img/p.png", "img/p.png"}})
    EXPECT_EQ(relative_href(c.folder, c.target), c.want) << c.folder << " " << c.target;
}

// Only a lower-case `.md` or `.markdown` ending is cut. `Y.MD` and images keep their full name
// behind the leading slash.
TEST(RenderPage, NoteHref) {
  struct Case {
    const char* path;
    const char* want;
  };
  for (auto c : {Case{"notes/b.md", "/notes/b"}, Case{"x.markdown", "/x"}, Case{"Y.MD", "/Y.MD"}, Case{"img/p.png", "/img/p.png"}})
    EXPECT_EQ(note_href(c.path), c.want) << c.path;
}

// The title and stylesheet hrefs are escaped, but the body goes in as it is, so callers must pass
// finished HTML. Stylesheets keep the order given.
TEST(RenderPage, WrapDocument) {
  EXPECT_EQ(wrap_document("<p>b</p>", "a<&\"'>", {"t.css", "c\".css"}),
            "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
            "content=\"width=device-width, initial-scale=1\">\n<title>a&lt;&amp;&quot;&#39;&gt;</title>\n<link "
            "rel=\"stylesheet\" href=\"t.css\">\n<link rel=\"stylesheet\" href=\"c&quot;.css\">\n</head>\n<body>\n<p>b</p>\n"
            "</body>\n</html>\n");
}
