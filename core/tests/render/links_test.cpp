// Links and wiki links: classes, hrefs from the host, anchors, the link list, unsafe schemes.
#include <gtest/gtest.h>

#include "core/render/render.hpp"
#include "core/tests/render/host.hpp"

using norv::render::testing::FakeVault;

// Renders Markdown over an in-memory vault and checks both results of a render: the HTML and the
// list of links. A destination is an external address, an anchor on the same page or a name that
// the host must resolve. A resolved name passes through the host a second time to become an href,
// so Note finds Note.md and leads to Note.html. A name that resolves to nothing keeps its text and
// a data-target but gets no href. The link list keeps the target, anchor, alias and byte range
// apart from that outcome.
TEST(RenderLinks, Html) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A scheme has to start with a letter, so c:a is external while 3d:a is looked up as a name. An
  // anchor after a note is turned into a heading id, my-part, but a Markdown link to an anchor
  // alone keeps it as written. Headings and blocks share one set of ids: the second A takes a-1,
  // so the heading A-1 becomes a-1-1, and a block ^a gives way to a heading that already holds
  // block-a. A data address is refused in a link but kept for a PNG image.
  for (auto c : std::vector<Case>{
           {"[x](app:a/b#d)", "<p><a class=\"norv-link norv-external\" href=\"app:a/b#d\">x</a></p>"},
           {"[x](//cdn/a)", "<p><a class=\"norv-link norv-external\" href=\"//cdn/a\">x</a></p>"},
           {"[x](3d:a)", "<p><a class=\"norv-link norv-unresolved\" data-target=\"3d:a\">x</a></p>"},
           {"[x](c:a)", "<p><a class=\"norv-link norv-external\" href=\"c:a\">x</a></p>"},
           {"[x](<#My Part>)", "<p><a class=\"norv-link\" href=\"#My Part\">x</a></p>"},
           {"[x](<Note.md#My Part>)", "<p><a class=\"norv-link\" href=\"Note.html#my-part\">x</a></p>"},
           {"[x](missing.md \"T\")", "<p><a class=\"norv-link norv-unresolved\" data-target=\"missing.md\">x</a></p>"},
           {"[x](Note.md \"T\")", "<p><a class=\"norv-link\" href=\"Note.html\" title=\"T\">x</a></p>"},
           {"[[Note]]", "<p><a class=\"norv-link\" href=\"Note.html\" data-target=\"Note\">Note</a></p>"},
           {"[[Note#Part]]", "<p><a class=\"norv-link\" href=\"Note.html#part\" data-target=\"Note#Part\">Note &gt; Part</a></p>"},
           {"[[#Part]]", "<p><a class=\"norv-link\" href=\"#part\" data-target=\"#Part\">Part</a></p>"},
           {"[[Note|shown]]", "<p><a class=\"norv-link\" href=\"Note.html\" data-target=\"Note\">shown</a></p>"},
           {"[[Missing|shown]]", "<p><a class=\"norv-link norv-unresolved\" data-target=\"Missing\">shown</a></p>"},
           {"[[Missing]]", "<p><a class=\"norv-link norv-unresolved\" data-target=\"Missing\">Missing</a></p>"},
           {"[[Note#^b1]]", "<p><a class=\"norv-link\" href=\"Note.html#block-b1\" data-target=\"Note#^b1\">Note &gt; ^b1</a></p>"},
           {"| a |\n| - |\n| [[Note\\|shown]] |",
            "<table class=\"norv-table\"><thead><tr><th>a</th></tr></thead><tbody><tr><td><a class=\"norv-link\" "
            "href=\"Note.html\" data-target=\"Note\">shown</a></td></tr></tbody></table>"},
           {"# See [[Note#Part]]",
            "<h1 id=\"see-notepart\">See <a class=\"norv-link\" href=\"Note.html#part\" data-target=\"Note#Part\">Note &gt; "
            "Part</a></h1>"},
           {"# A\n\n# A\n\n# A-1", "<h1 id=\"a\">A</h1><h1 id=\"a-1\">A</h1><h1 id=\"a-1-1\">A-1</h1>"},
           {"# block-a\n\nText ^a", "<h1 id=\"block-a\">block-a</h1><p id=\"block-a-1\">Text</p>"},
           // Script addresses never reach an href or src; the text stays.
           {"[x](javascript:alert(1))", "<p><a class=\"norv-link norv-external\">x</a></p>"},
           {"[x](JavaScript:alert(1))", "<p><a class=\"norv-link norv-external\">x</a></p>"},
           {"[x](java&#9;script:alert(1))", "<p><a class=\"norv-link norv-unresolved\" data-target=\"java\tscript:alert(1)\">x</a></p>"},
           {"[x](vbscript:msgbox)", "<p><a class=\"norv-link norv-external\">x</a></p>"},
           {"[x](data:text/html,hi)", "<p><a class=\"norv-link norv-external\">x</a></p>"},
           {"![a](javascript:alert(1))", "<p><img class=\"norv-asset\" alt=\"a\" loading=\"lazy\" decoding=\"async\"></p>"},
           {"![a](data:image/png;base64,AA)",
            "<p><img class=\"norv-asset\" src=\"data:image/png;base64,AA\" alt=\"a\" loading=\"lazy\" decoding=\"async\"></p>"},
           {"see https://x.org/a", "<p>see <a class=\"norv-link norv-external\" href=\"https://x.org/a\">https://x.org/a</a></p>"},
           // An empty destination leads to the page itself; no link holds a link; a lone pipe
           // heads no table.
           {"[text]()", "<p><a class=\"norv-link\" href=\"\">text</a></p>"},
           {"[text](<> \"T\")", "<p><a class=\"norv-link\" href=\"\" title=\"T\">text</a></p>"},
           {"[a [[Note]] b](x)", "<p>[a <a class=\"norv-link\" href=\"Note.html\" data-target=\"Note\">Note</a> b](x)</p>"},
           {"[a [b](Note.md) c](x)", "<p>[a <a class=\"norv-link\" href=\"Note.html\">b</a> c](x)</p>"},
           {"[[Note|see <https://x.org>]]",
            "<p><a class=\"norv-link\" href=\"Note.html\" data-target=\"Note\">see &lt;https://x.org&gt;</a></p>"},
           {"|\n|-", "<p>|\n|-</p>"},
           {"| a\n|-", "<table class=\"norv-table\"><thead><tr><th>a</th></tr></thead><tbody></tbody></table>"},
       }) {
    FakeVault v;
    // Being the only file, it makes every other name unresolved. That includes the javascript
    // address split by a tab: the tab stops it from reading as a scheme, so it is looked up as a
    // name and ends without an href.
    v.files["Note.md"] = "n";
    EXPECT_EQ(v.html(c.in), c.want) << c.in;
  }
}

// A Markdown destination is resolved with its percent escapes decoded, as the index stores it;
// wiki links and external addresses stay as written.
TEST(RenderLinks, PercentEncodedDestinations) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The path and the anchor are both decoded, and the anchor is then made into an id: Some%20Part
  // becomes some-part. An escape that cannot be decoded to valid text leaves the destination as
  // written: %FF alone is not UTF-8, and the % in 100% has no digits after it.
  for (auto c : std::vector<Case>{
           {"[x](My%20Note.md)", "<p><a class=\"norv-link\" href=\"My Note.html\">x</a></p>"},
           {"[x](My%20Note.md#Some%20Part)", "<p><a class=\"norv-link\" href=\"My Note.html#some-part\">x</a></p>"},
           {"[x](Caf%C3%A9)", "<p><a class=\"norv-link\" href=\"Caf\xC3\xA9.html\">x</a></p>"},
           {"[x](<My%20Note.md>)", "<p><a class=\"norv-link\" href=\"My Note.html\">x</a></p>"},
           {"[x](Bad%FF.md)", "<p><a class=\"norv-link norv-unresolved\" data-target=\"Bad%FF.md\">x</a></p>"},
           {"[x](100%)", "<p><a class=\"norv-link norv-unresolved\" data-target=\"100%\">x</a></p>"},
           {"[x](https://h/My%20Note.md)", "<p><a class=\"norv-link norv-external\" href=\"https://h/My%20Note.md\">x</a></p>"},
           {"![p](pic%201.png)", "<p><img class=\"norv-asset\" src=\"a/pic 1.png\" alt=\"p\" loading=\"lazy\" decoding=\"async\"></p>"},
           {"[[My%20Note]]", "<p><a class=\"norv-link norv-unresolved\" data-target=\"My%20Note\">My%20Note</a></p>"},
       }) {
    FakeVault v;
    // The names hold a real space and real UTF-8 bytes, so only a decoded destination can match
    // them. The wiki link My%20Note stays unresolved for that reason.
    v.files["My Note.md"] = "n";
    v.files["Caf\xC3\xA9.md"] = "n";
    v.files["pic 1.png"] = "png";
    EXPECT_EQ(v.html(c.in), c.want) << c.in;
  }
  FakeVault v;
  v.files["My Note.md"] = "n";
  auto r = norv::render::to_html("[x](My%20Note.md#Some%20Part)", v.host());
  ASSERT_EQ(r.links.size(), 1u);
  // The list holds the decoded path.
  EXPECT_EQ(r.links[0].dst_path, "My Note.md");
  // The anchor is decoded but not made into an id, so it differs from the some-part in the href.
  EXPECT_EQ(r.links[0].anchor, "Some Part");
}

TEST(RenderLinks, SamePageWikiLinkAsksNothing) {
  FakeVault v;
  v.html("[[#Part]]");
  // The vault records every name it is asked to resolve. An empty record shows that a target with
  // nothing before the # is answered without the host.
  EXPECT_TRUE(v.resolved.empty());
}

TEST(RenderLinks, LinkList) {
  FakeVault v;
  v.files["Note.md"] = "n";
  // The two string pieces form one source: a paragraph with five links, then a callout with a link
  // in its title.
  auto r = norv::render::to_html("[x](app:a/b#d) [[Note|shown]] ![alt *x*](img.png) ![](img.png) ![[Note#^b|w]]\n\n"
                                 "> [!tip] [[Note]]\n",
                                 v.host());
  using K = norv::types::LinkKind;
  struct Want {
    const char* path;
    std::optional<std::string> anchor, alias;
    K kind;
  };
  // The anchor is split off even from an external address. A Markdown link's text is not an alias,
  // but an image's alt text is, with its emphasis marks removed, and an empty alt gives none. A
  // block anchor keeps its caret. The vault has no img.png, yet both images are listed, so the
  // list does not depend on a target being found.
  std::vector<Want> want = {{"app:a/b", "d", std::nullopt, K::Md},
                            {"Note", std::nullopt, "shown", K::Wiki},
                            {"img.png", std::nullopt, "alt x", K::Embed},
                            {"img.png", std::nullopt, std::nullopt, K::Embed},
                            {"Note", "^b", "w", K::Embed},
                            {"Note", std::nullopt, std::nullopt, K::Wiki}};
  // The loop below indexes both vectors by one counter, so a length mismatch has to end the test
  // here.
  ASSERT_EQ(r.links.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r.links[i].dst_path, want[i].path) << i;
    EXPECT_EQ(r.links[i].anchor, want[i].anchor) << i;
    EXPECT_EQ(r.links[i].alias, want[i].alias) << i;
    EXPECT_EQ(r.links[i].kind, want[i].kind) << i;
  }
  EXPECT_EQ(r.links[0].b_start, 0u);
  // The end is exclusive: [x](app:a/b#d) is 14 bytes long and fills 0 to 13.
  EXPECT_EQ(r.links[0].b_end, 14u);
  // A callout title's links are shifted to the note's coordinates.
  std::string src = "[x](app:a/b#d) [[Note|shown]] ![alt *x*](img.png) ![](img.png) ![[Note#^b|w]]\n\n> [!tip] [[Note]]\n";
  // In this source the link's range is 88 to 96. Counted from the title's own start it would be
  // far smaller and cut out a piece of the first paragraph.
  EXPECT_EQ(src.substr(r.links[5].b_start, r.links[5].b_end - r.links[5].b_start), "[[Note]]");
}
