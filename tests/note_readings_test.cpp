// A note reads the same to every command: where its frontmatter ends, and which file each of
// its links names, whether `links`, backlinks, `render`, `check` or the MCP link tool asks.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.hpp"

using norv::e2e::TestVault;

namespace note_readings {

using Files = std::vector<std::pair<std::string, std::string>>;

}  // namespace note_readings

// Frontmatter whose "---" is followed by an empty line is frontmatter for the renderer too.
TEST(NoteReadings, FrontmatterAfterAnEmptyLine) {
  TestVault v(note_readings::Files{{"n.md", "---\n\ntitle: X\n---\nBody\n"}});
  EXPECT_EQ(v.run({"prop", "get", "n.md", "title"}).out, "X\n");
  auto r = v.run({"render", "n.md"});
  EXPECT_EQ(r.out, "<article class=\"norv-note\"><p>Body</p></article>\n") << r.err;
}

// A Markdown link without "./" names the file in its note's folder before one elsewhere.
TEST(NoteReadings, PlainMarkdownTargetFromTheNotesFolder) {
  TestVault v(note_readings::Files{
      {"a/intro.md", "a\n"}, {"bb/intro.md", "b\n"}, {"bb/page.md", "[intro](intro.md)\n"}, {"c/page.md", "[only](only.md)\n"},
      {"x/only.md", "o\n"}});
  EXPECT_EQ(v.run({"links", "bb/page.md", "--outgoing"}).out, "outgoing (1)\n  intro.md  md     -> bb/intro.md\n");
  EXPECT_EQ(v.run({"links", "bb/intro.md", "--backlinks"}).out, "backlinks (1)\n  bb/page.md  md     [intro](intro.md)\n");
  EXPECT_EQ(v.run({"links", "a/intro.md", "--backlinks"}).out, "backlinks (0)\n  none\n");
  // Without a file in the folder, the vault-wide name match answers.
  EXPECT_EQ(v.run({"links", "x/only.md", "--backlinks"}).out, "backlinks (1)\n  c/page.md  md     [only](only.md)\n");
}

// "%20" in a Markdown destination is a space of the file's name; a wiki link keeps it.
TEST(NoteReadings, PercentEncodedDestination) {
  TestVault v(note_readings::Files{{"My Note.md", "# My Note\n"}, {"n.md", "[x](My%20Note.md) ![[My%20Note]]\n"}});
  EXPECT_EQ(v.run({"links", "n.md", "--outgoing"}).out,
            "outgoing (2)\n  My Note.md  md     -> My Note.md\n  My%20Note   embed  unresolved\n");
  EXPECT_EQ(v.run({"links", "My Note.md", "--backlinks"}).out,
            "backlinks (1)\n  n.md  md     [x](My%20Note.md) ![[My%20Note]]\n");
  EXPECT_NE(v.run({"render", "n.md"}).out.find("<a class=\"norv-link\" href=\"/My Note\">x</a>"), std::string::npos);
}

// External pictures and links are no unresolved links: `check` passes a note of badges.
TEST(NoteReadings, ExternalEmbedsAreNoUnresolvedLinks) {
  TestVault v(note_readings::Files{
      {"README.md", "![build](https://ci.example/badge.svg) ![cdn](//cdn.example/x.png) ![[https://x.example/a.png]]\n"
                    "[site](https://example.com) ![gone](gone.png)\n"}});
  auto r = v.run({"check"});
  EXPECT_EQ(r.out,
            "README.md:2  unresolved_link     link target `gone.png` does not resolve to a file\n\n"
            "1 diagnostic: 1 unresolved_link\n");
  EXPECT_EQ(v.run({"links", "--unresolved"}).out, "README.md  -> gone.png\n\n1 unresolved link\n");
  v.put("README.md", "![build](https://ci.example/badge.svg) ![cdn](//cdn.example/x.png)\n");
  ASSERT_EQ(v.run({"index"}).status, 0);
  r = v.run({"check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(v.run({"links", "README.md", "--outgoing"}).out,
            "outgoing (2)\n  https://ci.example/badge.svg  embed  external\n  //cdn.example/x.png           embed  external\n");
}
