// The raw-HTML filter on embedded content and on notes rendered as documents.
#include <gtest/gtest.h>

#include "core/render/render.hpp"
#include "core/render/sanitize.hpp"
#include "core/render/writer.hpp"
#include "core/tests/render/host.hpp"

using norv::render::testing::FakeVault;

namespace {

std::string filtered(std::string_view html) {
  FakeVault v;
  auto host = v.host(true);
  norv::render::HtmlWriter w("", host);
  norv::render::sanitize::push_raw_html(w, html);
  return w.out;
}

}  // namespace

TEST(RenderSanitize, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : std::vector<Case>{
           {"<p onclick=\"x()\" class=a>Hi</p>", "<p class=a>Hi</p>"},
           {"<script src=a.js></script>after", "after"},
           {"a < b", "a &lt; b"},
           {"<br />", "<br/>"},
           {"<!-- note -->", "<!-- note -->"},
           {"<div one=\"1\" on=\"2\">", "<div on=\"2\">"},
           {"<SCRIPT>x</Script >y", "y"},
           {"<script/>after", "after"},
           {"<a title='>' href=x>", "<a title='>' href=x>"},
           {"<3 and <", "&lt;3 and &lt;"},
           {"<!-- never closed", "&lt;!-- never closed"},
           {"<norv->", "<norv->"},
           {"</script>x", "x"},
           // Event handlers go from the program's own tags too.
           {"<norv-diagram data-x=\"1\" onload=\"y\">", "<norv-diagram data-x=\"1\">"},
           // Closing tags are written as the name alone.
           {"</div onclick=\"x\">", "</div>"},
           {"</div x\"><script>alert(1)</script>\">", "</div>\">"},
           {"<norv-x a\"><script>alert(1)</script>\">", "<norv-x a\">\">"},
           {"<p x\"><script>alert(1)</script>", "<p x\">"},
           // A comment ends where a browser ends it.
           {"<!-- a --!><script>alert(1)</script> -->", "<!-- a --!> -->"},
           {"<!--><script>alert(1)</script>-->", "<!-->-->"},
           {"<!---><script>alert(1)</script>-->", "<!--->-->"},
           // Elements that load or run other content go as script does.
           {"<iframe src=x>inner</iframe>after", "after"},
           {"<object data=x><param name=a></object>after", "after"},
           {"<form action=x><input name=a></form>after", "after"},
           {"<style>body{}</style>after", "after"},
           // Addresses that run script go from links and pictures; others stay.
           {"<a href=\"javascript:alert(2)\" class=a>x</a>", "<a class=a>x</a>"},
           {"<a HREF = ' JavaScript:x'>x</a>", "<a>x</a>"},
           {"<a href=vbscript:x>x</a>", "<a>x</a>"},
           {"<a href=\"data:text/html,x\">x</a>", "<a>x</a>"},
           {"<img src=\"data:image/png;base64,AA\">", "<img src=\"data:image/png;base64,AA\">"},
           {"<a href=\"https://x.test/a:b\">x</a>", "<a href=\"https://x.test/a:b\">x</a>"},
           {"<embed src=x>after", "after"},
           {"<base href=//evil/>after", "after"},
           {"<META http-equiv=refresh content=0>after", "after"},
       })
    EXPECT_EQ(filtered(c.in), c.want) << c.in;
}

TEST(RenderSanitize, DepthSpansPieces) {
  FakeVault v;
  auto host = v.host(true);
  norv::render::HtmlWriter w("", host);
  norv::render::sanitize::push_raw_html(w, "a<script>");
  norv::render::sanitize::push_raw_html(w, "hidden<p>");
  norv::render::sanitize::push_raw_html(w, "</script>b");
  EXPECT_EQ(w.out, "ab");
}

TEST(RenderSanitize, TopLevelCopiedUnlessFiltered) {
  FakeVault v;
  v.files["e.md"] = "<script>alert(1)</script>\n";
  EXPECT_EQ(v.html("<script>alert(1)</script>\n"), "<script>alert(1)</script>\n");
  EXPECT_EQ(v.html("<script>alert(1)</script>\n", true), "\n");
  EXPECT_EQ(v.html("a <b onclick=x>b</b>", true), "<p>a <b>b</b></p>");
  EXPECT_EQ(v.html("![[e]]"), "<div class=\"norv-embed\" data-target=\"e\" data-path=\"e.md\">\n</div>");
}
