// The desktop app's board page: relative hrefs from the cache folder and the two link forms.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "core/reindex/ready.hpp"
#include "core/vault/vault.hpp"
#include "core/vault_render/app.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The climb is counted from the folder, and every segment of the target is percent-encoded while
// the slashes between segments stay. From `.norv/cache`, a note in `notes` needs two steps up, and
// a target in the same folder is just its name. When folder and target are both `a/b`, the last
// segment still counts as a file name, so the result is `../b` and not an empty href.
TEST(RenderApp, RelativeHref) {
  struct Case {
    const char *from, *to, *want;
  };
  for (const Case& c : {Case{".norv/cache", "notes/My Plan.md", "../../notes/My%20Plan.md"},
                        {".norv/cache", ".norv/cache/pic.png", "pic.png"},
                        {".norv/cache", "a/\xC3\xA9.png", "../../a/%C3%A9.png"},
                        {"", "a b/c#?%.md", "a%20b/c%23%3F%25.md"},
                        {"a/b", "a/b", "../b"}})
    EXPECT_EQ(norv::render::relative_href(c.from, c.to), c.want) << c.to;
}

// The last argument picks the output. False gives a bare `<svg` fragment whose link holds the
// vault path as written, space included. True gives a whole HTML document whose link is relative
// and percent-encoded, climbing two folders as from `.norv/cache`.
TEST(RenderApp, CanvasFragmentLinks) {
  norv::test_support::TempDir tmp({.prefix = "norv-app", .norv_folder = true});
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "notes");
  std::ofstream(dir / "notes/a b.md") << "# A\n";
  {
    auto v = norv::Vault::open_with(dir.string());
    norv::reindex::open_index(*v, true);
    const std::string board =
        R"({"nodes":[{"id":"f","type":"file","file":"notes/a b.md","x":0,"y":0,"width":100,"height":100}]})";
    std::string frag = norv::render::app::canvas_fragment(*v, board, "b.canvas", std::nullopt, false);
    EXPECT_EQ(frag.substr(0, 4), "<svg");
    EXPECT_NE(frag.find("href=\"norv://note/notes/a b.md\""), std::string::npos) << frag;
    std::string doc = norv::render::app::canvas_fragment(*v, board, "b.canvas", std::nullopt, true);
    EXPECT_EQ(doc.substr(0, 15), "<!doctype html>");
    EXPECT_NE(doc.find("href=\"../../notes/a%20b.md\""), std::string::npos) << doc;
    // Board text that is not complete JSON must throw, not yield an empty or partial drawing.
    EXPECT_THROW(norv::render::app::canvas_fragment(*v, "{", "b.canvas", std::nullopt, false), norv::Error);
  }
}

}  // namespace
