// Reading mermaid flowcharts: headers and their errors, link operators, labels, shapes, lists,
// subgraphs and the statements left out.
#include <gtest/gtest.h>

#include "core/canvas/mermaid.hpp"
#include "core/error.hpp"

namespace {

using namespace norv::canvas::mermaid;

// A compact picture: nodes as id(label)[shape]{group}, edges as from>to with flags and label.
std::string picture(const Flowchart& f) {
  std::string out;
  for (const auto& n : f.nodes) {
    out += n.id + "(" + n.label + ")";
    if (n.shape) out += "[" + *n.shape + "]";
    if (n.group) out += "{" + f.groups[*n.group].id + "}";
    out += " ";
  }
  auto ref = [&](const FRef& r) { return r.group ? "G:" + f.groups[r.index].id : f.nodes[r.index].id; };
  for (const auto& e : f.edges) {
    out += "| " + ref(e.from) + (e.start_arrow ? "<" : "") + (e.dotted ? "." : "-") + (e.end_arrow ? ">" : "") +
           ref(e.to);
    if (e.label) out += " '" + *e.label + "'";
    out += " ";
  }
  out += "#" + std::to_string(f.skipped);
  return out;
}

TEST(CanvasMermaid, Statements) {
  struct Case {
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

  auto groups = parse("graph\nsubgraph\nend\nsubgraph\nend\nsubgraph S1 [Title]\nend\nsubgraph [T2]\nend\nsubgraph My title\nend");
  ASSERT_EQ(groups.groups.size(), 5u);
  std::string ids;
  for (const auto& g : groups.groups) ids += g.id + "/" + g.label + ";";
  EXPECT_EQ(ids, "subgraph0/;subgraph1/;S1/Title;T2/T2;My title/My title;");
}

TEST(CanvasMermaid, HeadersAndErrors) {
  struct Case {
    std::string src;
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
      EXPECT_EQ(c.error, "") << c.src;
      EXPECT_EQ(f.direction, *c.dir) << c.src;
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.message(), c.error) << c.src;
    }
  }
}

}  // namespace
