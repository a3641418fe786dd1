// A board read as Markdown: the walk from the start node, edge labels, groups' headings and the
// blocks each kind of node gives.
#include <gtest/gtest.h>

#include "core/canvas/document/json.hpp"
#include "core/canvas/layout/linear.hpp"

namespace {

using namespace norv::canvas;

// Parses boards written as JSON text, turns each into Markdown and compares the whole result,
// blank lines included, with the expected text. One table-driven test covers boards from an empty
// one up to nested groups and labelled edges. Each row goes through md, which parses its board
// afresh, so rows share no state. The coordinates in the boards matter: they set the reading order
// and decide which nodes lie inside which group.
std::string md(std::string_view board) { return linear::to_markdown(json::parse(board)); }

// Edges out of a node are followed before the rest of the board is read. Labelled targets go by
// label, so C at y 200 comes before B at y 100 when their labels are "A" and "b"; unlabelled ones
// go by position, whatever the order of the edges. An edge to a node already written, to its own
// node or to an id the board lacks adds nothing.
TEST(CanvasLinear, Walks) {
  struct Case {
    const char* name;
    // The match is exact: one blank line parts the blocks and one newline ends the text, but a
    // board without blocks gives an empty string. P and Q have equal rectangles, and the one
    // listed first becomes the outer heading.
    std::string board, want;
  } cases[] = {
      {"empty", R"({"nodes":[]})", ""},
      {"no blocks", R"({"nodes":[{"id":"a","type":"text","text":"  "},{"id":"g","type":"group"},{"id":"o","type":"x"}]})", ""},
      {"trailing blanks", R"({"nodes":[{"id":"a","type":"text","text":"  Hello  "}]})", "  Hello\n"},
      {"labels sort case-insensitively",
       R"({"nodes":[{"id":"a","type":"text","text":"A","x":0,"y":0},{"id":"b","type":"text","text":"B","x":0,"y":100},)"
       R"({"id":"c","type":"text","text":"C","x":0,"y":200}],"edges":[{"id":"1","fromNode":"a","toNode":"b","label":"b"},)"
       R"({"id":"2","fromNode":"a","toNode":"c","label":"A"}]})",
       "A\n\n*A*\n\nC\n\n*b*\n\nB\n"},
      {"unlabelled in reading order, label into an emitted node dropped, stars escaped",
       R"({"nodes":[{"id":"a","type":"text","text":"A","x":0,"y":0},{"id":"c","type":"text","text":"C","x":0,"y":200},)"
       R"({"id":"b","type":"text","text":"B","x":0,"y":100}],"edges":[{"id":"1","fromNode":"a","toNode":"c"},)"
       R"({"id":"2","fromNode":"a","toNode":"b"},{"id":"3","fromNode":"c","toNode":"a","label":"back"},)"
       R"({"id":"4","fromNode":"b","toNode":"b"},{"id":"5","fromNode":"b","toNode":"zz"},)"
       R"({"id":"6","fromNode":"c","toNode":"d","label":" x  *\ty "}]})",
       "A\n\nB\n\nC\n"},
      {"label words joined",
       R"({"nodes":[{"id":"a","type":"text","text":"A"},{"id":"b","type":"text","text":"B","x":0,"y":100},)"
       R"({"id":"c","type":"text","text":"C","x":0,"y":200}],"edges":[{"id":"1","fromNode":"a","toNode":"b","label":" x  *\ty "},)"
       R"({"id":"2","fromNode":"b","toNode":"c","label":"   "}]})",
       "A\n\n*x \\* y*\n\nB\n\n**\n\nC\n"},
      {"group heading before the label, then the rest of the group",
       R"({"nodes":[{"id":"a","type":"text","text":"A","x":0,"y":0,"width":10,"height":10},)"
       R"({"id":"g","type":"group","label":" G ","x":100,"y":0,"width":300,"height":300},)"
       R"({"id":"c","type":"text","text":"C","x":110,"y":200,"width":10,"height":10},)"
       R"({"id":"b","type":"text","text":"B","x":110,"y":10,"width":10,"height":10}],)"
       R"("edges":[{"id":"1","fromNode":"a","toNode":"c","label":"to c"}]})",
       "A\n\n## G\n\n*to c*\n\nC\n\nB\n"},
      {"nested groups, identical rectangles, start node",
       R"({"metadata":{"startNode":"n"},"nodes":[{"id":"o","type":"group","label":"Outer","x":0,"y":0,"width":500,"height":500},)"
       R"({"id":"p","type":"group","label":"P","x":10,"y":10,"width":200,"height":200},)"
       R"({"id":"q","type":"group","label":"Q","x":10,"y":10,"width":200,"height":200},)"
       R"({"id":"n","type":"text","text":"N","x":20,"y":20,"width":10,"height":10},)"
       R"({"id":"z","type":"text","text":"Z","x":900,"y":900,"isStartNode":true}]})",
       "## Outer\n\n## P\n\n## Q\n\nN\n\nZ\n"},
      {"missing start id: reading order, not the flag",
       R"({"metadata":{"startNode":"nope"},"nodes":[{"id":"z","type":"text","text":"Z","x":900,"y":900,"isStartNode":true},)"
       R"({"id":"a","type":"text","text":"A","x":0,"y":0}]})",
       "A\n\nZ\n"},
      {"file, link and group blocks",
       R"({"nodes":[{"id":"f","type":"file","file":"notes/a.md","subpath":"#Plan","x":0,"y":0},)"
       R"({"id":"g","type":"file","file":"pic.png","x":0,"y":100},{"id":"h","type":"file","file":".md","x":0,"y":200},)"
       R"({"id":"l","type":"link","url":"","x":0,"y":300}]})",
       "![[notes/a#Plan]]\n\n![[pic.png]]\n\n![[]]\n\n<>\n"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(md(c.board), c.want) << c.name;
}

}  // namespace
