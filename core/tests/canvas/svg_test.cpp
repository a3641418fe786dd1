// The static drawing of boards: numbers, XHTML cleaning, freehand outlines, cards, edges and
// ink, the standalone SVG document and the HTML page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/canvas/document/ink.hpp"
#include "core/canvas/document/json.hpp"
#include "core/canvas/draw/freehand.hpp"
#include "core/canvas/draw/svg.hpp"
#include "core/canvas/draw/xhtml.hpp"
#include "core/tests/render/host.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace norv::canvas;
namespace fh = norv::canvas::freehand;
using norv::render::testing::FakeVault;

// These tests feed small boards, HTML fragments and point lists to the static drawing code and
// compare exact output or search it for fragments. The helpers turn functions that append to a
// string into ones that return it, so a case fits in a table of input and wanted text. Board tests
// go through `Drawn`: a test fills its vault with files, then each `svg` call parses the JSON,
// draws it with a new embed state and checks that the embed stack has emptied. Stylesheets are
// shared state set outside any call, so the standalone document test resets them before it draws
// the HTML page.
std::string num(double v) {
  std::string s;
  svg::push_num(s, v);
  return s;
}
// Unlike `num`, this keeps two decimals even for whole numbers: 3 gives "3.00" here and 100 gives
// "100" there.
std::string f2(double v) {
  std::string s;
  fh::fixed2(s, v);
  return s;
}
// The last argument turns cleaning on. With false the text passes through unchanged, which the end
// of the first XHTML test checks.
std::string clean(std::string_view html) {
  std::string out;
  xhtml::to_xhtml(out, html, true);
  return out;
}
// The search resumes one character after each hit, so overlapping matches would count too. The
// fragments searched for here cannot overlap themselves.
size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(CanvasRender, NumbersRoundHalfUpAndNeverWriteNonFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* want;
  };
  // Ties go towards positive infinity, not away from zero: 0.125 becomes 0.13 but -0.125 becomes
  // -0.12, and -0.005 reaches zero. Trailing zeros are dropped and zero never carries a sign. NaN
  // and both infinities become "0", because neither word is a valid number in an SVG attribute.
  for (const Case& c : {Case{0.005, "0.01"}, {-0.005, "0"}, {0.125, "0.13"}, {-0.125, "-0.12"}, {100, "100"},
                        {1e-9, "0"}, {12.5, "12.5"}, {-3.25, "-3.25"}, {-0.0, "0"}, {NAN, "0"}, {inf, "0"}, {-inf, "0"}})
    EXPECT_EQ(num(c.v), c.want) << c.v;
  // Here ties go away from zero, so -0.625 gives -0.63 where the rule above would give -0.62. A
  // negative value that rounds to nothing keeps its sign, as -0.001 shows, while an exact negative
  // zero does not. Non-finite input gives a bare "0" without decimals.
  for (const Case& c : {Case{3, "3.00"}, {0.125, "0.13"}, {0.135, "0.14"}, {-0.0, "0.00"}, {2.875, "2.88"},
                        {-0.625, "-0.63"}, {1, "1.00"}, {0.1, "0.10"}, {12.3456, "12.35"}, {-0.001, "-0.00"},
                        {NAN, "0"}, {inf, "0"}})
    EXPECT_EQ(f2(c.v), c.want) << c.v;
  // The folder and the last extension are removed. A file called just ".canvas" keeps its whole
  // name, since removing the extension would leave the board without one, and earlier dots belong
  // to the name.
  EXPECT_EQ(svg::board_name("notes/plan.canvas"), "plan");
  EXPECT_EQ(svg::board_name("notes/.canvas"), ".canvas");
  EXPECT_EQ(svg::board_name("a.b.canvas"), "a.b");
}

TEST(CanvasXhtml, ClosesWhatHtmlClosesAndNamesTheIslands) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The cases cover implied end tags (a second p, li, td or heading closes the one before), end
  // tags that match nothing and vanish, and unknown or document-level tags whose text stays. SVG
  // names regain their mixed case, and the root of each island gets its namespace, also for HTML
  // inside foreignObject. A p inside svg ends the island. Attribute names that XML could not take
  // are dropped, a newline in a value becomes a character reference, and control characters go.
  for (const Case& c : {
           Case{"a<br>b", "a<br/>b"},
           {"</br>", "<br/>"},
           {"<p>one<p>two", "<p>one</p><p>two</p>"},
           {"<ul><li>a<li>b</ul>", "<ul><li>a</li><li>b</li></ul>"},
           {"<div><span>x</div>", "<div><span>x</span></div>"},
           {"</span>x</p>", "x"},
           {"<img src=\"s.png\" alt=\"A\">", "<img alt=\"A\" src=\"s.png\"/>"},
           {"<svg viewbox=\"0 0 1 1\"><foreignobject><b>x</b></foreignobject></svg>",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 1 1\">"
            "<foreignObject><b xmlns=\"http://www.w3.org/1999/xhtml\">x</b></foreignObject></svg>"},
           {"<svg><circle/><p>x",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><circle/></svg><p>x</p>"},
           {"<i a:b=\"1\" 1x=\"2\" k=\"3\">t</i>", "<i k=\"3\">t</i>"},
           {"<my:tag>kept</my:tag>", "kept"},
           {"<html><body>hi</body></html>", "hi"},
           {"a &amp; b &lt; c", "a &amp; b &lt; c"},
           {"<i title=\"a&quot;b\nc\">x</i>", "<i title=\"a&quot;b&#10;c\">x</i>"},
           {"<table><tr><td>a<td>b</table>", "<table><tr><td>a</td><td>b</td></tr></table>"},
           {"<h1>a<h2>b", "<h1>a</h1><h2>b</h2>"},
           {"x\x01y", "xy"},
       })
    EXPECT_EQ(clean(c.in), c.want) << c.in;
  // The input has an unclosed p, an unknown entity and a control character, each of which cleaning
  // would change, so equality shows that nothing was touched.
  std::string raw = "<p>one<p>two &bogus;\x01";
  std::string out;
  xhtml::to_xhtml(out, raw, false);
  EXPECT_EQ(out, raw);
}

// A card nested 100,000 elements deep is cleaned in one pass: the search for an open element to
// close does not walk down the whole stack for every tag.
TEST(CanvasXhtml, DeepNesting) {
  // At this depth a walk down the whole stack for each tag would take about 100,000 squared over
  // two, or five billion, steps.
  const size_t n = 100000;
  // Repeats a piece k times, which builds both the deep input and the end tags that are expected
  // after it.
  auto times = [](std::string_view s, size_t k) {
    std::string out;
    for (size_t i = 0; i < k; ++i) out += s;
    return out;
  };
  // The third case is the hard one: the first div closes the p, and each later div must again find
  // that no p is open without searching all the divs below it. In the last case each li sits in a
  // new ul, so it must not close the li outside that list.
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"divs", times("<div>", n) + "x", times("<div>", n) + "x" + times("</div>", n)},
      {"quotes closed", times("<blockquote>", n) + "x" + times("</blockquote>", n),
       times("<blockquote>", n) + "x" + times("</blockquote>", n)},
      {"a paragraph closed by the first div", "<p>a" + times("<div>", n) + "b",
       "<p>a</p>" + times("<div>", n) + "b" + times("</div>", n)},
      {"list items", times("<ul><li>", n), times("<ul><li>", n) + times("</li></ul>", n)},
  };
  // The short name labels a failure, as the inputs run to hundreds of thousands of characters.
  for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.want) << c.name;
}

TEST(CanvasXhtml, DropsScriptEventHandlersAndScriptUrls) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Script, style, iframe and object go together with their content, while the text after them
  // stays. A script address loses only its attribute, so the link text survives. The scheme is
  // recognised despite a leading space, mixed case or a tab in the middle. Animation attributes
  // count as well, because `to` and `values` can write an address into href later. A `use` keeps a
  // fragment of its own document and loses a data address.
  for (const Case& c : {
           Case{"a<script>alert(1)</script>b", "ab"},
           {"<style>p{}</style>t", "t"},
           {"<iframe src=\"https://x\">f</iframe>ok", "ok"},
           {"<object data=\"x.swf\"><embed src=\"y\"></object>ok", "ok"},
           {"<img src=\"x\" onerror=\"alert(1)\">", "<img src=\"x\"/>"},
           {"<a href=\" JavaScript:alert(1)\">l</a>", "<a>l</a>"},
           {"<a href=\"java\tscript:x\">l</a>", "<a>l</a>"},
           {"<svg><a xlink:href=\"javascript:x\"><text>t</text></a></svg>",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><a><text>t</text></a></svg>"},
           {"<svg><set attributename=\"href\" to=\"javascript:x\"/></svg>",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><set attributeName=\"href\"/></svg>"},
           {"<a href=\"https://ok\">l</a>", "<a href=\"https://ok\">l</a>"},
           // A script address later in an animation's list, and a use of another document.
           {"<svg><a><animate attributeName=\"href\" values=\"#a;javascript:alert(1)\"/></a></svg>",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><a><animate "
            "attributeName=\"href\"/></a></svg>"},
           {"<svg><use href=\"data:image/svg+xml,x#a\"/><use xlink:href=\"#i\"/></svg>",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><use/><use "
            "xlink:href=\"#i\"/></svg>"},
       })
    EXPECT_EQ(clean(c.in), c.want) << c.in;
}

// A pen's width reacts to pressure and speed. `complete` keeps its default, which the one-point
// case below shows to be on.
fh::OutlineOptions pen_options(double size) {
  fh::OutlineOptions o;
  o.size = size;
  o.pressure_effect = 0.5;
  o.speed_pressure = true;
  return o;
}

TEST(CanvasFreehand, StrokePointsAndOutlines) {
  fh::OutlineOptions o = pen_options(4);
  // Empty input has to pass through all three stages: no points, no outline and an empty path
  // string.
  EXPECT_TRUE(fh::get_stroke_points({}, o).empty());
  EXPECT_TRUE(fh::get_stroke_outline_points({}, o).empty());
  EXPECT_EQ(fh::svg_path({}), "");

  // One point: the point and, complete, the point + (1, 1).
  auto one = fh::get_stroke_points({{5, 5, 0.5}}, o);
  // An assertion that stops the test is needed here, since the lines below index the second point.
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1].point.x, 6);
  EXPECT_EQ(one[1].point.y, 6);
  // While a stroke is still being drawn, the added point is pulled towards the first one, so it
  // lands strictly between 5 and 6 and not on 6.
  o.complete = false;
  auto pulled = fh::get_stroke_points({{5, 5, 0.5}}, o);
  ASSERT_EQ(pulled.size(), 2u);
  EXPECT_GT(pulled[1].point.x, 5);
  EXPECT_LT(pulled[1].point.x, 6);
  o.complete = true;

  // Two identical points: one stroke point, and its outline is a 13-point dot.
  auto same = fh::get_stroke_points({{3, 3, 0.5}, {3, 3, 0.5}}, o);
  // The repeat adds no length and so no direction. Dropping it leaves one point, which the outline
  // step has to draw as a dot because there is no line to widen.
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(fh::get_stroke_outline_points(same, o).size(), 13u);

  // Two points with size 16 on a short stroke: the inner candidates are skipped, the last kept.
  auto two = fh::get_stroke_points({{0, 0, 0.5}, {10, 0, 0.5}}, pen_options(16));
  ASSERT_EQ(two.size(), 2u);
  // The final stroke point is the raw end of the input, so a short stroke still reaches x = 10.
  EXPECT_EQ(two[1].point.x, 10);
  // The first point has no predecessor to take a direction from, so it shares the direction of the
  // second.
  EXPECT_EQ(two[0].vector.x, two[1].vector.x);

  // A highlighter has a constant half-width of size / 2.
  fh::OutlineOptions hl;
  // With a pressure effect of 0 the pressure values have no influence, which makes the expected
  // offset a plain 16 / 2 = 8.
  hl.size = 16;
  hl.pressure_effect = 0;
  std::vector<fh::InputPoint> line;
  // 41 points, 5 apart, run along y = 0 from x = 0 to 200. The same line serves below as the
  // stroke without a turn.
  for (int i = 0; i <= 40; ++i) line.push_back({i * 5.0, 0, 0.5});
  auto outline = fh::get_stroke_outline_points(fh::get_stroke_points(line, hl), hl);
  ASSERT_FALSE(outline.empty());
  // The centre line lies at y = 0, so the first outline point is one half-width to the negative
  // side.
  EXPECT_NEAR(outline[0].y, -8, 1e-9);
  std::string d = fh::svg_path(outline);
  // The path must open with a move, contain quadratic curves and close itself, because the outline
  // is drawn as a filled shape.
  EXPECT_EQ(d.substr(0, 1), "M");
  EXPECT_NE(d.find(" Q"), std::string::npos);
  EXPECT_EQ(d.substr(d.size() - 2), " Z");

  // A hairpin turn gives a 14-point fan on each side at the turn.
  std::vector<fh::InputPoint> hairpin;
  // The stroke runs to x = 200 and comes back. The return starts at 190, so the turning point is
  // not repeated, and its offset of 0.001 keeps the two directions almost exactly opposite.
  for (int i = 0; i <= 20; ++i) hairpin.push_back({i * 10.0, 0, 0.5});
  for (int i = 19; i >= 0; --i) hairpin.push_back({i * 10.0, 0.001, 0.5});
  fh::OutlineOptions ho = pen_options(4);
  auto pts = fh::get_stroke_points(hairpin, ho);
  auto straight = fh::get_stroke_points(line, ho);
  size_t with_turn = fh::get_stroke_outline_points(pts, ho).size();
  // Of these 70 points, 28 are the two fans of 14. The comparison with the straight stroke below
  // then shows that the turn adds points.
  EXPECT_GE(with_turn, 28u + 13u + 29u);
  EXPECT_LT(fh::get_stroke_outline_points(straight, ho).size(), with_turn);
  // Three points are too few for an outline path, so the result is empty, just as for no points.
  EXPECT_EQ(fh::svg_path({{0, 0}, {1, 1}, {2, 2}}), "");
}

// Owns the vault, so files a test puts into `fv` are there for each later drawing. Nothing else is
// kept between calls.
struct Drawn {
  FakeVault fv;
  // The board is always drawn as "boards/b.canvas". That gives the label "b" and lets a card that
  // embeds this path count as a cycle. `depth` pretends that the board already sits inside that
  // many embeds.
  std::string svg(const std::string& board, const std::optional<std::string>& anchor = std::nullopt,
                  bool xml = true, unsigned depth = 0) {
    norv::render::EmbedState state;
    auto host = fv.host();
    host.depth = depth;
    std::string out = svg::draw(json::parse(board), "boards/b.canvas", host, anchor, state, xml);
    // Each embed that is entered must also be left, even when its card ends in a notice. An entry
    // left on the stack would make a later, harmless embed of that file look cyclic.
    EXPECT_TRUE(state.stack.empty());
    return out;
  }
};

TEST(CanvasRender, ViewBoxBoundsAndAnchors) {
  Drawn d;
  // A node of unknown type adds nothing to the bounds, so the blob at 500, 500 gives the same
  // picture as a board without nodes: an empty box at the origin with 40 units of padding on each
  // side.
  for (const char* empty : {R"({"nodes":[],"edges":[]})", R"({"nodes":[{"id":"o","type":"blob","x":500,"y":500}]})"})
    EXPECT_EQ(d.svg(empty),
              "<svg class=\"norv-canvas-static\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-40 -40 80 80\" "
              "width=\"80\" height=\"80\" role=\"img\" aria-label=\"b\"></svg>");
  const std::string board = R"({"nodes":[)"
                            R"({"id":"big","type":"group","x":0,"y":0,"width":1000,"height":1000},)"
                            R"({"id":"g1","type":"group","x":10,"y":10,"width":300,"height":300},)"
                            R"({"id":"g2","type":"group","x":10,"y":10,"width":300,"height":300},)"
                            R"({"id":"n1","type":"text","text":"a","x":20,"y":20,"width":100,"height":50},)"
                            R"({"id":"far","type":"text","text":"far","x":5000,"y":5000,"width":10,"height":10},)"
                            R"({"id":"o","type":"other","x":0,"y":0,"width":1,"height":1}]})";
  std::string whole = d.svg(board);
  // The bounds run from 0 to 5010, the far edge of `far`. With 40 on each side that is -40 and
  // 5010 + 80 = 5090.
  EXPECT_NE(whole.find("viewBox=\"-40 -40 5090 5090\""), std::string::npos);
  // The smallest containing group wins; of equal areas the first.
  for (const char* a : {"n1", "#n1"}) {
    // `n1` sits in `big` and in the two 300 by 300 groups, and a small one sets the view: 10 - 40
    // = -30 and 300 + 80 = 380. The id works with or without the leading hash.
    std::string s = d.svg(board, std::string(a));
    EXPECT_NE(s.find("viewBox=\"-30 -30 380 380\""), std::string::npos) << a;
    EXPECT_EQ(s.find("far"), std::string::npos) << "outside the view";
  }
  // An anchor that names no node, or a node of a type that is not drawn, falls back to the whole
  // board and not to an empty view.
  EXPECT_EQ(d.svg(board, std::string("nope")), whole);
  EXPECT_EQ(d.svg(board, std::string("o")), whole);
  // A node touching the view box edge exactly is drawn.
  std::string touching = d.svg(R"({"nodes":[{"id":"a","type":"text","x":0,"y":0,"width":10,"height":10},)"
                               R"({"id":"g","type":"group","x":-1000,"y":0,"width":1000,"height":10},)"
                               R"({"id":"edge","type":"text","x":50,"y":0,"width":10,"height":10}]})",
                               std::string("a"));
  // No group contains `a`, because `g` ends at x = 0, so the view is the card itself with padding:
  // -40 to 50. `edge` begins at exactly 50, so a strict comparison would lose it.
  EXPECT_NE(touching.find("data-id=\"edge\""), std::string::npos);
}

TEST(CanvasRender, DrawingOrderAndColours) {
  Drawn d;
  std::string s = d.svg(R"({"nodes":[)"
                        R"({"id":"top","type":"text","text":"t","x":0,"y":0,"width":10,"height":10,"zIndex":10},)"
                        R"({"id":"s","type":"text","text":"s","x":0,"y":0,"width":10,"height":10,"zIndex":"5"},)"
                        R"({"id":"low","type":"text","text":"l","x":0,"y":0,"width":10,"height":10,"zIndex":2,"color":"4"},)"
                        R"({"id":"hex","type":"text","x":0,"y":0,"width":10,"height":10,"color":"#A0b1C2"},)"
                        R"({"id":"bad","type":"text","x":0,"y":0,"width":10,"height":10,"color":"red"}]})");
  // Only positions in the output are compared, because later SVG elements paint over earlier ones.
  size_t s_at = s.find("data-id=\"s\""), low = s.find("data-id=\"low\""), top = s.find("data-id=\"top\""),
         hex = s.find("data-id=\"hex\"");
  // A zIndex given as a string does not count as a number. Read as 5, `s` would come after `low`
  // with its 2. It ranks with the cards that have none, and these keep the order of the board.
  EXPECT_LT(s_at, hex);
  EXPECT_LT(hex, low);
  EXPECT_LT(low, top);
  // A preset number becomes a hue, here 4 to 150, while a hex colour is passed on with its letter
  // case unchanged. A colour that is neither, such as "red", writes no colour attribute at all.
  EXPECT_NE(s.find("data-id=\"low\" data-kind=\"text\" data-color=\"preset\" data-norv-accent=\"\" "
                   "style=\"--norv-accent-h: 150\""),
            std::string::npos);
  EXPECT_NE(s.find("data-color=\"hex\" style=\"--canvas-color: #A0b1C2\""), std::string::npos);
  EXPECT_NE(s.find("data-id=\"bad\" data-kind=\"text\"><div"), std::string::npos);
}

TEST(CanvasRender, FileCards) {
  Drawn d;
  // The picture and the archive are empty because the kind of card follows from the file name,
  // with an extension in capitals counting too. The self board has the path that `Drawn` draws
  // under.
  d.fv.files = {{"pics/photo.JPG", ""}, {"a.tar", ""}, {"d.csv", "a\n"}, {"w.xlsx", ""},
                {"n.md", "# Top\n\nhello\n"}, {"boards/b.canvas", R"({"nodes":[]})"},
                {"bad.canvas", "nope"}};
  std::string s = d.svg(R"({"nodes":[)"
                        R"({"id":"img","type":"file","file":"pics/photo.JPG","x":0,"y":0,"width":10,"height":10},)"
                        R"({"id":"tar","type":"file","file":"a.tar","x":0,"y":0,"width":10,"height":10},)"
                        R"({"id":"csv","type":"file","file":"d.csv","x":0,"y":0,"width":10,"height":10},)"
                        R"({"id":"self","type":"file","file":"boards/b.canvas","x":0,"y":0,"width":10,"height":10},)"
                        R"({"id":"none","type":"file","x":0,"y":0,"width":10,"height":10},)"
                        R"({"id":"gone","type":"file","file":"gone.md","x":0,"y":0,"width":10,"height":10},)"
                        R"({"id":"bad","type":"file","file":"bad.canvas","x":0,"y":0,"width":10,"height":10},)"
                        R"({"id":"anc","type":"file","file":"n.md","subpath":"#Nope","x":0,"y":0,"width":10,"height":10},)"
                        R"({"id":"note","type":"file","file":"n.md","subpath":"#Top","x":0,"y":0,"width":10,"height":10}]})");
  // Each card that cannot be shown carries its own notice, and the others are still drawn. The
  // reasons are kept apart: a cycle, no file given, a file that is absent, a board that does not
  // parse and a heading that is not in the note.
  for (const char* part : {
           "data-file=\"image\"><img class=\"norv-canvas-image\" src=\"a/pics/photo.JPG\" alt=\"photo.JPG\" loading=\"lazy\" decoding=\"async\"/>",
           "data-file=\"other\"><span class=\"norv-canvas-file-chip\">a.tar</span>",
           "data-file=\"other\"><span class=\"norv-canvas-file-chip\">d.csv</span>",
           "data-missing=\"\"><span class=\"norv-canvas-notice\">cyclic embed: boards/b.canvas</span>",
           "data-id=\"none\" data-kind=\"file\" data-missing=\"\"><span class=\"norv-canvas-notice\">Missing: </span>",
           "<span class=\"norv-canvas-notice\">Missing: gone.md</span>",
           "<span class=\"norv-canvas-notice\">canvas does not parse: bad.canvas</span>",
           "<span class=\"norv-canvas-notice\">embed anchor not found: n.md</span>",
           "data-file=\"note\"><a class=\"norv-canvas-card-title\" href=\"n.html\">n</a><div class=\"norv-note\">",
       })
    EXPECT_NE(s.find(part), std::string::npos) << part << "\n" << s;
  // Depth: embedded at 5, refused at 6.
  const std::string one = R"({"nodes":[{"id":"f","type":"file","file":"n.md","x":0,"y":0,"width":10,"height":10}]})";
  // The two calls sit on either side of the limit, with the same board and file, so depth alone
  // decides.
  EXPECT_NE(d.svg(one, std::nullopt, true, 5).find("data-file=\"note\""), std::string::npos);
  EXPECT_NE(d.svg(one, std::nullopt, true, 6).find("embed nested too deeply: n.md"), std::string::npos);
}

TEST(CanvasRender, BoardsOfBoardsStopAtTheEmbedBudget) {
  // Ten cards per board, each embedding the next board: without a budget this fans out to 10^6.
  Drawn d;
  // Levels 0 to 5 each hold ten cards that point to the next level, so the files stay few while
  // the paths through them multiply by ten per level.
  for (int level = 0; level < 6; ++level) {
    std::string nodes;
    for (int i = 0; i < 10; ++i) {
      if (!nodes.empty()) nodes += ',';
      nodes += R"({"id":"c)" + std::to_string(i) + R"(","type":"file","file":"l)" + std::to_string(level + 1) +
               R"(.canvas","x":0,"y":0,"width":10,"height":10})";
    }
    d.fv.files["l" + std::to_string(level) + ".canvas"] = R"({"nodes":[)" + nodes + "]}";
  }
  // The last level needs a board that exists and embeds nothing, otherwise its cards would end as
  // missing files and not as embeds.
  d.fv.files["l6.canvas"] = R"({"nodes":[]})";
  std::string s = d.svg(d.fv.files["l0.canvas"]);
  // The upper bound alone would also hold if nothing were embedded, so the notice is checked as
  // well: it shows that the budget really ran out.
  EXPECT_LE(count(s, "data-file=\"canvas\""), norv::render::kEmbedBudget);
  EXPECT_NE(s.find("too many embeds in one render"), std::string::npos);
}

TEST(CanvasRender, LinkCardsGroupsEdgesAndInk) {
  Drawn d;
  d.fv.files["bg.png"] = "";
  // Ink is stored in encoded form, so the points are packed with the project's own encoder and
  // spliced into the JSON below. Both strokes share them.
  std::string pts = ink::encode_points({{0, 0, 0.5}, {10, 0, 0.5}, {20, 5, 0.5}, {30, 10, 0.5}}, false);
  std::string s = d.svg(
      R"({"nodes":[)"
      R"({"id":"js","type":"link","url":"javascript:void 0","x":0,"y":0,"width":10,"height":10},)"
      R"({"id":"nc","type":"link","url":"plain","x":0,"y":0,"width":10,"height":10},)"
      R"({"id":"up","type":"link","url":"HTTPS://me:pw@host.example:8080/p?q#f","x":0,"y":0,"width":10,"height":10},)"
      R"({"id":"mail","type":"link","url":"mailto:a@b.example","x":0,"y":0,"width":10,"height":10},)"
      R"({"id":"g","type":"group","label":"G","background":"bg.png","backgroundStyle":"ratio","x":0,"y":0,"width":400,"height":200},)"
      R"({"id":"rem","type":"group","background":"https://evil.example/x.png","x":0,"y":0,"width":10,"height":10},)"
      R"({"id":"up2","type":"group","background":"../../etc/x.png","x":0,"y":0,"width":10,"height":10},)"
      R"({"id":"a","type":"text","x":0,"y":0,"width":100,"height":50},)"
      R"({"id":"b","type":"text","x":300,"y":0,"width":100,"height":50}],)"
      R"("edges":[{"id":"e","fromNode":"a","toNode":"b","label":"go","styleAttributes":{"path":"dotted"}},)"
      R"({"id":"x","fromNode":"a","toNode":"zz"}],)"
      R"("norv":{"ink":[{"id":"p1","tool":"pen","points":")" + pts + R"(","x":10,"y":20,"opacity":1.7,"color":"2"},)"
      R"({"id":"h1","tool":"highlighter","points":")" + pts + R"(","opacity":-0.2},)"
      R"({"id":"broken","points":"!!!"}]}})");
  // A link without a usable address becomes a span. The label shows host and port but no user or
  // password, while href keeps the full address. The edge leaves `a` at 100, 25 and its line stops
  // at 290, ten short of `b`, where the arrowhead fills the gap up to 300. The label box is
  // centred on the line: 35 + 160 = 195, midway between 100 and 290. Opacity 1.7 is held to 1 and
  // -0.2 to 0, and ink without a position starts at 0, 0.
  for (const char* part : {
           "data-kind=\"link\"><span class=\"norv-canvas-link\"><span class=\"norv-canvas-link-host\">javascript:void 0</span>",
           "<span class=\"norv-canvas-link\"><span class=\"norv-canvas-link-host\">plain</span>",
           "<a class=\"norv-canvas-link\" href=\"HTTPS://me:pw@host.example:8080/p?q#f\" rel=\"noopener\">"
           "<span class=\"norv-canvas-link-host\">host.example:8080</span>",
           "<span class=\"norv-canvas-link-host\">b.example</span>",
           "<g class=\"norv-canvas-group\" data-id=\"g\"><image class=\"norv-canvas-group-image\" href=\"a/bg.png\" x=\"0\" "
           "y=\"0\" width=\"400\" height=\"200\" preserveAspectRatio=\"xMidYMid meet\"/><rect x=\"0\" y=\"0\" width=\"400\" "
           "height=\"200\"/><text class=\"norv-canvas-group-label\" x=\"0\" y=\"-10\">G</text></g>",
           "<g class=\"norv-canvas-group\" data-id=\"rem\"><rect",
           "<g class=\"norv-canvas-group\" data-id=\"up2\"><rect",
           "<g class=\"norv-canvas-edge\" data-id=\"e\" data-path=\"dotted\"><path class=\"norv-canvas-edge-line\" "
           "d=\"M100 25C200 25 190 25 290 25\"/><path class=\"norv-canvas-edge-arrow\" data-fill=\"true\" d=\"M300 25L290 30L290 20Z\"/>",
           "<foreignObject x=\"35\" y=\"-5\" width=\"320\" height=\"60\"><div xmlns=\"http://www.w3.org/1999/xhtml\" "
           "class=\"norv-canvas-label-slot\"><div class=\"norv-canvas-edge-label\">go</div></div></foreignObject></g>",
           "data-tool=\"pen\" data-id=\"p1\" data-color=\"preset\" data-norv-accent=\"\" style=\"--norv-accent-h: 45; opacity: 1\" "
           "transform=\"translate(10 20)\" d=\"M",
           "data-tool=\"highlighter\" data-id=\"h1\" style=\"opacity: 0\" transform=\"translate(0 0)\" d=\"M",
       })
    EXPECT_NE(s.find(part), std::string::npos) << part << "\n" << s;
  // The address may appear as visible text, as the first fragment above requires, so only its use
  // in an href is excluded.
  EXPECT_EQ(s.find("<a class=\"norv-canvas-link\" href=\"javascript"), std::string::npos);
  EXPECT_EQ(s.find("href=\"https://evil"), std::string::npos);
  // An edge whose target node does not exist is left out completely, and so is the ink below whose
  // points cannot be decoded.
  EXPECT_EQ(s.find("data-id=\"x\""), std::string::npos);
  EXPECT_EQ(s.find("broken"), std::string::npos);
  // Highlighter strokes come before pen strokes although the board lists the pen first, so marking
  // never covers writing.
  EXPECT_LT(s.find("data-id=\"h1\""), s.find("data-id=\"p1\""));
  // Groups lie at the bottom, edges over them and cards on top, whatever their order in the board.
  EXPECT_LT(s.find("norv-canvas-group\""), s.find("norv-canvas-edge\""));
  EXPECT_LT(s.find("norv-canvas-edge\""), s.find("norv-canvas-card\""));
}

TEST(CanvasRender, StandaloneDocumentIsWellFormedAndInert) {
  FakeVault fv;
  auto host = fv.host(true);
  // The first sheet contains the sequence that ends a CDATA section. Written as it is, it would
  // end the style block early and break the XML.
  svg::set_stylesheets({"a{}/*]]>*/", "b{}"});
  // The card mixes unclosed HTML, a script, an event handler, a script link and two characters
  // that XML 1.0 forbids even as references, so one document tests the cleaning of text, markup
  // and the group label together.
  std::string doc = svg::to_svg_document(
      json::parse(R"({"nodes":[)"
                  R"({"id":"t","type":"text","text":"a<br>b\n\n<p>one<p>two\n\n<script>alert(1)</script>\n\n<img src=x onerror=alert(1)>\n\n[x](javascript:alert(1)) \u0001 \ufffe","x":0,"y":0,"width":100,"height":100},)"
                  R"({"id":"j","type":"link","url":"javascript:void 0","x":200,"y":0,"width":100,"height":100},)"
                  R"({"id":"g","type":"group","label":"L\u0001","x":0,"y":200,"width":10,"height":10}]})"),
      "Plan.v2.canvas", host);
  // The sheets outlive the call, so they are cleared here. The page compared at the end expects an
  // empty style block.
  svg::set_stylesheets({});
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg class=\"norv-canvas-static\" xmlns=\"http://w";
  EXPECT_EQ(doc.substr(0, head.size()), head);
  // The forbidden sequence is split over two CDATA sections: the first ends after its two brackets
  // and the next starts with the angle bracket, so a parser reads back the original CSS.
  EXPECT_NE(doc.find("<style><![CDATA[\na{}/*]]]]><![CDATA[>*/\nb{}\n]]></style>"), std::string::npos);
  EXPECT_EQ(doc.find('\x01'), std::string::npos);
  // These three bytes are U+FFFE in UTF-8.
  EXPECT_EQ(doc.find("\xEF\xBF\xBE"), std::string::npos);
  EXPECT_EQ(doc.find("<script"), std::string::npos);
  EXPECT_EQ(doc.find("onerror"), std::string::npos);
  EXPECT_EQ(doc.find("href=\"javascript"), std::string::npos);
  EXPECT_EQ(doc.back(), '\n');
  {
    norv::test_support::TempDir tmp({.prefix = "norv-svg", .pid_name = true});
    tmp.write("b.svg", doc);
    std::string cmd = "xmllint --noout " + tmp.abs("b.svg") + " 2>&1";
    // The parser check runs only where xmllint is installed; the string checks above hold without
    // it. An exit status of 0 means that the document parsed.
    if (std::system("command -v xmllint >/dev/null 2>&1") == 0) EXPECT_EQ(std::system(cmd.c_str()), 0) << doc;
  }

  // Only the last extension is removed, so the title and the label both read "Plan.v2". The final
  // argument asks for a full page.
  std::string page = svg::to_html(json::parse(R"({"nodes":[]})"), "boards/Plan.v2.canvas", host, std::nullopt, true);
  EXPECT_EQ(page,
            "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Plan.v2</title>\n"
            "<style>\n\n\n</style>\n</head>\n<body>\n"
            "<svg class=\"norv-canvas-static\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-40 -40 80 80\" width=\"80\" "
            "height=\"80\" role=\"img\" aria-label=\"Plan.v2\"></svg>\n</body>\n</html>\n");
  // With false the result starts directly with the svg element, ready to be placed inside other
  // HTML.
  EXPECT_EQ(svg::to_html(json::parse(R"({"nodes":[]})"), "p.canvas", host, std::nullopt, false).substr(0, 4), "<svg");
}

}  // namespace
