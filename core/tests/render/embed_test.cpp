// Embeds: notices, notes and sections, blocks, sheets, images, cycles, depth and the budget.
#include <gtest/gtest.h>

#include "core/render/render.hpp"
#include "core/tests/render/host.hpp"

using norv::render::testing::FakeVault;

namespace {

// Renders embeds through to_html over an in-memory vault whose files decide which branch each
// embed takes. Single embeds are compared as whole HTML. Nested ones render a file's text again
// inside its wrapper until a cycle, the depth limit or the embed budget puts a notice there
// instead. Those tests count markers such as data-path=, which a wrapper carries when its target
// was drawn and a notice does not. The search moves on by one character after a match, so
// overlapping matches count too.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(RenderEmbed, Html) {
  struct Case {
    const char* in;
    const char* want;
  };
  // An embed alone in its paragraph becomes a div, while one beside text becomes a span inside the
  // paragraph. Images stay in a paragraph either way. The part after an image's pipe is a size if
  // it reads as a width or as width x height, with spaces around it ignored: 300x200 sets both and
  // " 300 " sets the width. Anything else, such as the incomplete 12x, becomes the alt text.
  for (auto c : std::vector<Case>{
           {"![[missing]]", "<div class=\"norv-embed norv-embed-unresolved\" data-target=\"missing\"><span "
                            "class=\"norv-embed-notice\">unresolved embed: missing</span></div>"},
           {"a ![[missing]]", "<p>a <span class=\"norv-embed norv-embed-unresolved\" data-target=\"missing\"><span "
                              "class=\"norv-embed-notice\">unresolved embed: missing</span></span></p>"},
           {"![[q.table]]", "<div class=\"norv-embed norv-embed-unsupported\" data-target=\"q.table\"><span "
                            "class=\"norv-embed-notice\">table view embed: q.table</span></div>"},
           {"![[v.base]]", "<div class=\"norv-embed norv-embed-unsupported\" data-target=\"v.base\"><span "
                           "class=\"norv-embed-notice\">base view embed: v.base</span></div>"},
           {"![[w.xlsx]]", "<div class=\"norv-embed norv-embed-unsupported\" data-target=\"w.xlsx\"><span "
                           "class=\"norv-embed-notice\">workbook embed: w.xlsx</span></div>"},
           {"![[gone.md]]", "<div class=\"norv-embed norv-embed-unresolved\" data-target=\"gone.md\"><span "
                            "class=\"norv-embed-notice\">unresolved embed: gone.md</span></div>"},
           {"![[n#Nope]]", "<div class=\"norv-embed norv-embed-missing\" data-target=\"n#Nope\"><span "
                           "class=\"norv-embed-notice\">embed anchor not found: n#Nope</span></div>"},
           {"![[n]]", "<div class=\"norv-embed\" data-target=\"n\" data-path=\"n.md\"><h1 id=\"intro\">Intro</h1><p>one</p>"
                      "<h2 id=\"deeper\">Deeper</h2><p>two</p><h1 id=\"next\">Next</h1><p id=\"block-b1\">three</p></div>"},
           {"![[n#Intro]]", "<div class=\"norv-embed\" data-target=\"n#Intro\" data-path=\"n.md\"><h1 id=\"intro\">Intro</h1>"
                            "<p>one</p><h2 id=\"deeper\">Deeper</h2><p>two</p></div>"},
           {"![[n#^b1]]", "<div class=\"norv-embed\" data-target=\"n#^b1\" data-path=\"n.md\"><p id=\"block-b1\">three</p></div>"},
           {"![[l#^id]]", "<div class=\"norv-embed\" data-target=\"l#^id\" data-path=\"l.md\"><p id=\"block-id\">item</p></div>"},
           {"![[photo.png|300x200]]", "<p><img class=\"norv-asset\" src=\"a/photo.png\" alt=\"\" width=\"300\" height=\"200\" "
                                      "loading=\"lazy\" decoding=\"async\"></p>"},
           {"![[photo.png|A cat]]", "<p><img class=\"norv-asset\" src=\"a/photo.png\" alt=\"A cat\" loading=\"lazy\" "
                                    "decoding=\"async\"></p>"},
           {"![[photo.png|12x]]", "<p><img class=\"norv-asset\" src=\"a/photo.png\" alt=\"12x\" loading=\"lazy\" "
                                  "decoding=\"async\"></p>"},
           {"![[photo.png| 300 ]]", "<p><img class=\"norv-asset\" src=\"a/photo.png\" alt=\"\" width=\"300\" loading=\"lazy\" "
                                    "decoding=\"async\"></p>"},
           {"![t](photo.png \"T\")", "<p><img class=\"norv-asset\" src=\"a/photo.png\" alt=\"t\" title=\"T\" loading=\"lazy\" "
                                     "decoding=\"async\"></p>"},
           {"![](s3:bucket/a.png)", "<p><img class=\"norv-asset\" src=\"s3:bucket/a.png\" alt=\"\" loading=\"lazy\" "
                                    "decoding=\"async\"></p>"},
           {"![](//cdn/a.png)", "<p><img class=\"norv-asset\" src=\"//cdn/a.png\" alt=\"\" loading=\"lazy\" decoding=\"async\"></p>"},
           {"![[a.csv]]", "<div class=\"norv-embed\" data-target=\"a.csv\" data-path=\"a.csv\"><table class=\"norv-table "
                          "norv-sheet-static\"><thead><tr><th>name</th><th>qty</th></tr></thead><tbody><tr><td>pen</td><td "
                          "data-norv-numeric>2</td></tr></tbody></table></div>"},
           {"![[b.csv]]", "<div class=\"norv-embed\" data-target=\"b.csv\" data-path=\"b.csv\"><table class=\"norv-table "
                          "norv-sheet-static\"><tbody><tr><td data-norv-numeric>1</td><td data-norv-numeric>2</td></tr><tr>"
                          "<td>x</td><td></td></tr></tbody></table></div>"},
           {"![[e.csv]]", "<div class=\"norv-embed\" data-target=\"e.csv\" data-path=\"e.csv\"><table class=\"norv-table "
                          "norv-sheet-static\"><tbody></tbody></table></div>"},
           // Formulas show what they compute.
           {"![[f.csv]]", "<div class=\"norv-embed\" data-target=\"f.csv\" data-path=\"f.csv\"><table class=\"norv-table "
                          "norv-sheet-static\"><thead><tr><th>item</th><th>total</th></tr></thead><tbody><tr><td>pen</td><td "
                          "data-norv-numeric>6</td></tr></tbody></table></div>"},
           {"![[h.html]]", "<div class=\"norv-embed\" data-target=\"h.html\" data-path=\"h.html\"><b>kept</b></div>"},
       }) {
    // Each case gets its own vault with the same files, so nothing recorded by one render reaches
    // the next.
    FakeVault v;
    // The Intro section runs to the next heading of its own level: it takes in Deeper and stops
    // before Next. The ^b1 marker is removed from the text and becomes the id block-b1, which is
    // also what n#^b1 looks for.
    v.files["n.md"] = "# Intro\none\n## Deeper\ntwo\n# Next\nthree ^b1\n";
    v.files["l.md"] = "- item ^id\n";
    // Empty contents are enough here, since the notice's wording follows the extension.
    v.files["q.table"] = v.files["v.base"] = v.files["w.xlsx"] = "";
    v.files["photo.png"] = "";
    // A row of words above a numeric column is taken as the header and drawn in a thead.
    v.files["a.csv"] = "name,qty\npen,2\n";
    // The first row holds numbers, so there is no header and both rows go in the body. The short
    // row x is filled up with an empty cell to the two columns of the widest row.
    v.files["b.csv"] = "1,2\nx\n";
    v.files["e.csv"] = "";
    // The cell shows 6, not =2*3, and the result is marked numeric like a typed number.
    v.files["f.csv"] = "item,total\npen,=2*3\n";
    // The onclick attribute and the whole script element, text included, are dropped from an
    // embedded HTML file even though v.html leaves filter_html off.
    v.files["h.html"] = "<b onclick=\"x\">kept</b><script>gone()</script>";
    v.files["gone.md"] = "";
    v.files.erase("gone.md");
    EXPECT_EQ(v.html(c.in), c.want) << c.in;
  }
}

TEST(RenderEmbed, SelfEmbedShowsCycleInside) {
  FakeVault v;
  v.files["self.md"] = "hi ![[self]]\n";
  // to_html receives the text but no path, so it cannot tell that the page is self.md. The first
  // embed is therefore drawn, and only the one inside it meets a file that is already open.
  std::string html = norv::render::to_html(v.files["self.md"], v.host()).html;
  EXPECT_EQ(html, "<p>hi <span class=\"norv-embed\" data-target=\"self\" data-path=\"self.md\"><p>hi <span class=\"norv-embed "
                  "norv-embed-cycle\" data-target=\"self\"><span class=\"norv-embed-notice\">cyclic embed: self</span></span>"
                  "</p></span></p>");
}

TEST(RenderEmbed, ChainStopsAfterSixLevels) {
  FakeVault v;
  // Each note embeds the next, so c0 leads to c1 and on to c8. No name repeats, which keeps the
  // cycle check out of play and leaves the depth limit to stop the chain.
  for (int i = 0; i < 9; ++i) v.files["c" + std::to_string(i) + ".md"] = "![[c" + std::to_string(i + 1) + "]]\n";
  std::string html = v.html("![[c0]]");
  // The six drawn levels are c0 to c5. The notice names c6, the first one refused, and nothing
  // below it is rendered.
  EXPECT_EQ(count(html, "data-path="), 6u) << html;
  EXPECT_EQ(count(html, "embed nested too deeply: c6"), 1u) << html;
}

TEST(RenderEmbed, FilesReadOnceMissingAskedAgain) {
  FakeVault v;
  v.files["a.md"] = "x";
  v.files["b.md"] = "y";
  // This resolver accepts every name, so m resolves to m.md and the failure comes only when the
  // file is read. The vault's usual resolver would stop it earlier, without a read.
  v.resolve_fn = [](std::string_view t) -> std::optional<std::string> { return std::string(t) + ".md"; };
  v.html("![[a]] ![[a]] ![[m]] ![[m]]");
  // The second a is served from the first read within the same render. A failed read is not kept,
  // so m.md is requested for each of its two embeds.
  EXPECT_EQ(v.reads, (std::vector<std::string>{"a.md", "m.md", "m.md"}));
}

TEST(RenderEmbed, BudgetBoundsMutualEmbeds) {
  // Ten notes that each embed all ten: without a budget the work grows as 10^6.
  FakeVault v;
  std::string body;
  // The blank line after each embed puts it in a paragraph of its own.
  for (int i = 0; i < 10; ++i) body += "![[m" + std::to_string(i) + "]]\n\n";
  for (int i = 0; i < 10; ++i) v.files["m" + std::to_string(i) + ".md"] = body;
  std::string html = v.html(body);
  // The count is exact: embeds are drawn until kEmbedBudget is used up across the whole render,
  // not per note, and later ones get the notice.
  EXPECT_EQ(count(html, "data-path="), norv::render::kEmbedBudget);
  EXPECT_GT(count(html, "too many embeds in one render"), 0u);
}

TEST(RenderEmbed, BoardsDrawAsSvg) {
  FakeVault fv;
  fv.files["b.canvas"] = R"({"nodes":[{"id":"n1","type":"text","text":"**hi**","x":0,"y":0,"width":100,"height":50},)"
                         R"({"id":"n2","type":"file","file":"loop.md","x":500,"y":0,"width":100,"height":50}]})";
  // This closes the loop: the board's node n2 shows loop.md, which embeds the board again. It
  // matters only when n2 is drawn.
  fv.files["loop.md"] = "![[b.canvas]]";
  // An unclosed brace is not valid JSON, so this board reaches the notice for unreadable canvases.
  fv.files["bad.canvas"] = "{";
  // Here the anchor is a node id. The view is the node's box with 40 added on every side: a 100 by
  // 50 node at 0,0 gives an origin of -40,-40 and a size of 180 by 130.
  std::string html = fv.html("![[b.canvas#n1]]");
  const std::string head =
      "<div class=\"norv-embed norv-embed-canvas\" data-target=\"b.canvas#n1\" data-path=\"b.canvas\"><svg "
      "class=\"norv-canvas-static\"";
  // Only the opening is compared, so the drawer may change the rest of the SVG without breaking
  // this check.
  EXPECT_EQ(html.substr(0, head.size()), head);
  // The anchor focuses the node; the card holds the rendered Markdown, unchanged for HTML.
  EXPECT_NE(html.find("viewBox=\"-40 -40 180 130\""), std::string::npos) << html;
  EXPECT_NE(html.find("<div class=\"norv-note\"><p><strong>hi</strong></p></div>"), std::string::npos) << html;
  // The whole board: the note card embeds the board again, which is refused as a cycle.
  html = fv.html("![[b.canvas]]");
  // One svg means that the inner embed added only its notice and no second drawing.
  EXPECT_EQ(count(html, "<svg class=\"norv-canvas-static\""), 1u) << html;
  EXPECT_NE(html.find("cyclic embed"), std::string::npos) << html;
  EXPECT_NE(fv.html("![[bad.canvas]]").find("canvas could not be read: bad.canvas"), std::string::npos);
}

// A host built without a board drawer still renders the page: the board becomes a notice.
TEST(RenderEmbed, BoardWithoutDrawerIsANotice) {
  FakeVault fv;
  fv.files["b.canvas"] = R"({"nodes":[{"id":"n1","type":"text","text":"hi","x":0,"y":0,"width":100,"height":50}]})";
  // The host's callbacks lead back into fv, so fv must outlive it.
  norv::render::RenderHost host = fv.host();
  // A null drawer is a valid setting. The board then gets the same notice as one that cannot be
  // parsed, and its wrapper has no data-path.
  host.draw_board = nullptr;
  EXPECT_EQ(norv::render::to_html("![[b.canvas]]", host).html,
            "<div class=\"norv-embed norv-embed-missing\" data-target=\"b.canvas\"><span "
            "class=\"norv-embed-notice\">canvas could not be read: b.canvas</span></div>");
}
