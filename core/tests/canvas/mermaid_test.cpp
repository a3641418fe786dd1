// Reading mermaid flowcharts: headers and their errors, link operators, labels, shapes, lists,
// subgraphs and the statements left out.
#include <gtest/gtest.h>

#include "core/canvas/edit/mermaid.hpp"
#include "core/error.hpp"

namespace {

using namespace norv::canvas::mermaid;

// A compact picture: nodes as id(label)[shape]{group}, edges as from>to with flags and label.
std::string picture(const Flowchart& f) {
  std::string out;
  for (const auto& n : f.nodes) {
    out += n.id + "(" + n.label + ")";
    // A plain box such as A[One] leaves shape unset, so brackets appear only for the other forms,
    // as in A(x)[pill].
    if (n.shape) out += "[" + *n.shape + "]";
    // The group is an index into f.groups, not an id, so it has to be looked up there. Only the
    // group recorded on the node itself is shown, not the groups around that one.
    if (n.group) out += "{" + f.groups[*n.group].id + "}";
    out += " ";
  }
  // An edge end is an index into either groups or nodes, and the flag says which list. The "G:"
  // prefix keeps the two apart: X --> S1 prints G:S1 because S1 is a subgraph, even though the
  // edge comes before it in the source, while T[Box] --> A prints a plain T because the box made a
  // node of that name.
  auto ref = [&](const FRef& r) { return r.group ? "G:" + f.groups[r.index].id : f.nodes[r.index].id; };
  for (const auto& e : f.edges) {
    // Dotted links print as "." and the others as "-", so the thick A==>D looks the same as a
    // plain arrow, A->D.
    out += "| " + ref(e.from) + (e.start_arrow ? "<" : "") + (e.dotted ? "." : "-") + (e.end_arrow ? ">" : "") +
           ref(e.to);
    // The label is optional, and one that is present but empty would print as ''. The row with
    // A-->||C therefore also checks that empty bars leave the label unset.
    if (e.label) out += " '" + *e.label + "'";
    out += " ";
  }
  // The count of skipped statements is printed even when it is zero, so a statement dropped by
  // mistake changes the picture in every row.
  out += "#" + std::to_string(f.skipped);
  return out;
}

// A statement that can't be read is dropped whole and counted once: A-->B C leaves neither A nor B
// behind. Blank lines, comment lines and a direction line are left out without being counted, but
// a trailing comment makes its statement a skipped one.
TEST(CanvasMermaid, Statements) {
  struct Case {
    // Nodes are listed in order of first mention. A later label replaces an earlier one, so E[One]
    // then E(Two) gives Two, while a bare mention, as in A --> C, keeps the label A already has.
    std::string src, want;
  } cases[] = {
      {"graph TD; A-->B", "A(A) B(B) | A->B #0"},
      {"graph\nA-- text -->B", "A(A) B(B) | A->B 'text' #0"},
      {"graph\nA -- B", "#1"},
      {"graph\nA --- B\nA<-->C", "A(A) B(B) C(C) | A-B | A<->C #0"},
      {"graph\nA <-- B", "#1"},
      {"graph\nA-.->B\nA -. note .-> C\nA==>D", "A(A) B(B) C(C) D(D) | A.>B | A.>C 'note' | A->D #0"},
      {"graph\nA -- x -->|y| B\nA-->||C", "A(A) B(B) C(C) | A->B 'y' | A->C #0"},
      {"graph\nA & B --> C & D", "A(A) B(B) C(C) D(D) | A->C | A->D | B->C | B->D #0"},
      {"graph\nA --> B --> C\nX ~~~ Y", "A(A) B(B) C(C) X(X) Y(Y) | A->B | B->C #0"},
      {"graph\nA[One] --> B\nA --> C\nE[One]\nE(Two)", "A(One) B(B) C(C) E(Two) | A->B | A->C #0"},
      {"graph\nA([x])\nB[\\x\\]\nC[/x/]\nD[]\nF:::warn", "A(x)[pill] B(x)[parallelogram] C(x)[parallelogram] D() F(F) #0"},
      {"graph\nA [x]\nA>x]\nA@{ shape: rect }\nA{{x}}\nA[/x\\]\nA[\\x/]\nA(((x)))\nA-->B C", "#8"},
      {"graph\nA[\"a; b\"] --> B", "A(a; b) B(B) | A->B #0"},
      {"graph\nA[\"line one<br/>line two\"]\nB[#quot;hi#quot;]\nC[#35;1]\nD[#x;]",
       "A(line one\nline two) B(\"hi\") C(#1) D(#x;) #0"},
      {"graph\nA-B-->C\nend A\nend\nclassDef x fill:#f00\nstyle A fill:#f00\nclick A call\nclass A x\nlinkStyle 0 x",
       "A-B(A-B) C(C) | A-B->C #7"},
      {"graph\nsubgraph\nend\nsubgraph\nend\nsubgraph S1 [Title]\nend\nsubgraph [T2]\nend\nsubgraph My title\nX\n", "X(X){My title} #1"},
      {"graph\nX --> S1\nsubgraph S1\nA\nend\nA --> B\nsubgraph T\nQ\nend\nT[Box] --> A",
       "X(X) A(A){S1} B(B) Q(Q){T} T(Box) | X->G:S1 | A->B | T->A #0"},
      {"graph\n%% note\n\ndirection LR\nA --> B %% trailing\nC", "C(C) #1"},
  };
  for (const auto& c : cases) EXPECT_EQ(picture(parse(c.src)), c.want) << c.src;

  // The picture names a group only through a node or an edge end, so empty subgraphs have to be
  // checked on the parsed list itself.
  auto groups = parse("graph\nsubgraph\nend\nsubgraph\nend\nsubgraph S1 [Title]\nend\nsubgraph [T2]\nend\nsubgraph My title\nend");
  ASSERT_EQ(groups.groups.size(), 5u);
  std::string ids;
  for (const auto& g : groups.groups) ids += g.id + "/" + g.label + ";";
  // Unnamed subgraphs get a numbered id and an empty label. With only a bracketed or bare title,
  // that title serves as both id and label.
  EXPECT_EQ(ids, "subgraph0/;subgraph1/;S1/Title;T2/T2;My title/My title;");
}

// A header without a direction means TB, ">" stands for LR and "<" for RL. Words after the
// direction are ignored, and a carriage return before the newline does no harm.
TEST(CanvasMermaid, HeadersAndErrors) {
  struct Case {
    std::string src;
    // Each row with an empty error needs a direction here, because the check after a successful
    // parse dereferences it.
    std::optional<FlowDir> dir;
    std::string error;
  } cases[] = {
      {"\n  \n%% only a comment\n", std::nullopt, "the mermaid source is empty"},
      {"sequenceDiagram\nA->>B: hi", std::nullopt,
       "only mermaid flowcharts can be imported: the first line must start with `flowchart` or `graph`, not "
       "\"sequenceDiagram\""},
      {"graph XY", std::nullopt, "unknown flowchart direction \"XY\""},
      {"flowchart", FlowDir::TB, ""},
      {"graph >", FlowDir::LR, ""},
      {"graph LR extra words", FlowDir::LR, ""},
      {"flowchart-elk BT", FlowDir::BT, ""},
      {"graph <\r\nA", FlowDir::RL, ""},
  };
  for (const auto& c : cases) {
    try {
      auto f = parse(c.src);
      // Getting here means parse threw nothing, so a row that expects an error fails on this line.
      EXPECT_EQ(c.error, "") << c.src;
      EXPECT_EQ(f.direction, *c.dir) << c.src;
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.message(), c.error) << c.src;
    }
  }
}

}  // namespace

#include "core/canvas/document/format.hpp"
#include "core/canvas/edit/ops.hpp"

namespace {

using norv::canvas::CJson;

// Nodes and edges of the built board with ids replaced by their mermaid names.
std::string built(const std::string& src) {
  Flowchart f = parse(src);
  // The set starts empty because this board has no earlier elements whose ids must be avoided.
  norv::canvas::ids::IdSet used;
  Built b = build(f, used);
  std::string out;
  for (const auto& e : b.nodes) {
    std::string one;
    norv::canvas::format::write_inline(e, one);
    out += one + "\n";
  }
  for (const auto& e : b.edges) {
    std::string one;
    norv::canvas::format::write_inline(e, one);
    out += one + "\n";
  }
  // Ids are random: show them as their position among the drawn elements.
  std::vector<std::string> ids;
  // The ids are gathered in the order the elements were written, nodes first, so edge numbers
  // carry on from the nodes: with two nodes, the first edge is #2.
  for (const auto* list : {&b.nodes, &b.edges})
    for (const auto& e : *list) ids.push_back(e.get("id")->text);
  // Replacing over the whole text also renames the ids inside fromNode and toNode. The inner loop
  // ends because the short "#" form never contains the id it replaces.
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t at; (at = out.find(ids[i])) != std::string::npos;) out.replace(at, ids[i].size(), "#" + std::to_string(i));
  return out;
}

// Boxes in one row stand 40 apart and are centred on the tallest: beside a box 100 high, one 60
// high starts at y 20. Linked layers stand 80 apart, so after a pill 140 wide the next box starts
// at x 220. Labels of 34 characters fit on one line; a 35th raises the height from 60 to 100.
TEST(CanvasMermaid, BuildSizesShapesAndGroups) {
  struct Case {
    // Groups come before the text nodes, outer ones first, each 20 larger on every side than what
    // it holds: A at 120 by 60 gives 160 by 100, then 200 by 140. Edges write only what differs
    // from a plain arrow, such as toEnd "none" for A---B.
    std::string src, want;
  } cases[] = {
      {"graph\nA", R"({"id":"#0","type":"text","text":"A","x":0,"y":0,"width":120,"height":60})" "\n"},
      {"graph\nA[0123456789012345678901234567890123]\nB[01234567890123456789012345678901234]\nC[\"a<br>b\"]\nD[]",
       R"({"id":"#0","type":"text","text":"0123456789012345678901234567890123","x":0,"y":20,"width":320,"height":60})" "\n"
       R"({"id":"#1","type":"text","text":"01234567890123456789012345678901234","x":360,"y":0,"width":320,"height":100})" "\n"
       R"({"id":"#2","type":"text","text":"a\nb","x":720,"y":0,"width":120,"height":100})" "\n"
       R"({"id":"#3","type":"text","text":"","x":880,"y":20,"width":120,"height":60})" "\n"},
      {"graph LR\nA([x]) --> B((x)) --> C{x} --> D[(x)] --> E[/x/] --> F[[x]]",
       R"({"id":"#0","type":"text","text":"x","styleAttributes":{"shape":"pill"},"x":0,"y":30,"width":140,"height":60})" "\n"
       R"({"id":"#1","type":"text","text":"x","styleAttributes":{"shape":"circle"},"x":220,"y":0,"width":120,"height":120})" "\n"
       R"({"id":"#2","type":"text","text":"x","styleAttributes":{"shape":"diamond"},"x":420,"y":10,"width":180,"height":100})" "\n"
       R"({"id":"#3","type":"text","text":"x","styleAttributes":{"shape":"database"},"x":680,"y":20,"width":120,"height":80})" "\n"
       R"({"id":"#4","type":"text","text":"x","styleAttributes":{"shape":"parallelogram"},"x":880,"y":30,"width":160,"height":60})" "\n"
       R"({"id":"#5","type":"text","text":"x","styleAttributes":{"shape":"predefined-process"},"x":1120,"y":30,"width":120,"height":60})" "\n"
       R"({"id":"#6","fromNode":"#0","toNode":"#1"})" "\n" R"({"id":"#7","fromNode":"#1","toNode":"#2"})" "\n"
       R"({"id":"#8","fromNode":"#2","toNode":"#3"})" "\n" R"({"id":"#9","fromNode":"#3","toNode":"#4"})" "\n"
       R"({"id":"#10","fromNode":"#4","toNode":"#5"})" "\n"},
      {"graph BT\nA --> B",
       R"({"id":"#0","type":"text","text":"A","x":0,"y":140,"width":120,"height":60})" "\n"
       R"({"id":"#1","type":"text","text":"B","x":0,"y":0,"width":120,"height":60})" "\n"
       R"({"id":"#2","fromNode":"#0","toNode":"#1"})" "\n"},
      {"graph RL\nA<-->B\nA---B\nA-.->B",
       R"({"id":"#0","type":"text","text":"A","x":200,"y":0,"width":120,"height":60})" "\n"
       R"({"id":"#1","type":"text","text":"B","x":0,"y":0,"width":120,"height":60})" "\n"
       R"({"id":"#2","fromNode":"#0","fromEnd":"arrow","toNode":"#1"})" "\n"
       R"({"id":"#3","fromNode":"#0","toNode":"#1","toEnd":"none"})" "\n"
       R"({"id":"#4","fromNode":"#0","toNode":"#1","styleAttributes":{"path":"short-dashed"}})" "\n"},
      {"graph\nsubgraph O [Outer]\nsubgraph\nA\nend\nend\nX --> O",
       R"({"id":"#0","type":"group","x":0,"y":0,"width":200,"height":140,"label":"Outer"})" "\n"
       R"({"id":"#1","type":"group","x":20,"y":20,"width":160,"height":100})" "\n"
       R"({"id":"#2","type":"text","text":"A","x":40,"y":40,"width":120,"height":60})" "\n"
       R"({"id":"#3","type":"text","text":"X","x":200,"y":40,"width":120,"height":60})" "\n"
       R"({"id":"#4","fromNode":"#3","toNode":"#0"})" "\n"},
      {"graph\nA\nsubgraph E\nend",
       R"({"id":"#0","type":"group","x":160,"y":0,"width":200,"height":100,"label":"E"})" "\n"
       R"({"id":"#1","type":"text","text":"A","x":0,"y":0,"width":120,"height":60})" "\n"},
      {"graph\nsubgraph\nend\nsubgraph\nend",
       R"({"id":"#0","type":"group","x":0,"y":0,"width":200,"height":100})" "\n"
       R"({"id":"#1","type":"group","x":240,"y":0,"width":200,"height":100})" "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(built(c.src), c.want) << c.src;
}

// Runs the import as a board operation: the drawing is placed at the given point, and the result
// reports two nodes and one edge as created and the style line as skipped.
TEST(CanvasMermaid, FromMermaidOp) {
  CJson b = norv::canvas::json::parse(R"({"nodes":[],"edges":[]})");
  auto r = norv::canvas::ops::apply(
      b, norv::canvas::ops::parse_ops(R"({"op":"from_mermaid","source":"graph LR\nA-->B\nstyle A x","x":10.5,"y":-3})"),
      std::nullopt, 0);
  EXPECT_EQ(r.created.size(), 3u);
  EXPECT_EQ(r.skipped, 1u);
  // This refers into b, so it is read before the loop below applies more operations to the same
  // board.
  const CJson& nodes = *b.get("nodes");
  // Coordinates are stored as whole numbers, so 10.5 becomes 11. B lies 200 further right, a width
  // of 120 plus the gap of 80, which gives 211.
  EXPECT_EQ(nodes.items[0].get("x")->text, "11");
  EXPECT_EQ(nodes.items[1].get("x")->text, "211");
  EXPECT_EQ(nodes.items[1].get("y")->text, "-3");
  // Messages from the flowchart reader come back behind the number and name of the operation,
  // counted from 1. A source with a valid header but no nodes parses on its own, yet is refused
  // here.
  struct Err {
    const char* ops;
    const char* message;
  } errs[] = {
      {R"({"op":"from_mermaid","source":"graph\n%% nothing"})", "invalid canvas op 1 (from_mermaid): the flowchart has no nodes"},
      {R"({"op":"from_mermaid","source":"pie"})",
       "invalid canvas op 1 (from_mermaid): only mermaid flowcharts can be imported: the first line must start with "
       "`flowchart` or `graph`, not \"pie\""},
      {R"({"op":"from_mermaid","source":"graph\nA","x":1})", "invalid canvas op 1 (from_mermaid): give both `x` and `y`, or neither"},
  };
  for (const auto& e : errs) {
    try {
      norv::canvas::ops::apply(b, norv::canvas::ops::parse_ops(e.ops), std::nullopt, 0);
      // Without this, an operation that wrongly succeeds would pass unnoticed, since the message
      // check runs only in the handler.
      ADD_FAILURE() << e.ops;
    } catch (const norv::Error& x) {
      EXPECT_EQ(x.message(), e.message);
    }
  }
}

}  // namespace
