// Diagrams: the kind named by the source, the cache key, and the element written with or without
// a cached rendering.
#include <gtest/gtest.h>

#include "core/chart/chart.hpp"
#include "core/diagram/diagram.hpp"

using namespace norv::diagram;

// Checks with literal results how a Mermaid source is classified, keyed and turned into markup.
// The emit cases compare whole elements, so a moved attribute fails as surely as a lost one. Only
// the ids inside them are computed, through norv::chart::id_for on the same source.
TEST(Diagram, KindsAndKeys) {
  struct Case { const char* src; const char* kind; };
  // A suffix is cut from the word, so stateDiagram-v2 gives stateDiagram. Blank lines and %% lines
  // are passed over, with either line ending. A blank source falls back to "diagram", but one that
  // opens with --- gives an empty kind.
  for (auto c : {Case{"graph TD\nA-->B\n", "graph"}, Case{"stateDiagram-v2\n", "stateDiagram"},
                 Case{"sequenceDiagram\n", "sequenceDiagram"}, Case{"", "diagram"}, Case{"  \n\t\n", "diagram"},
                 Case{"%% note\r\n%% more\n  flowchart LR\n", "flowchart"}, Case{"---\ntitle: x\n", ""}})
    EXPECT_EQ(kind_of(c.src), c.kind) << c.src;
  EXPECT_EQ(key("graph TD").size(), 32u);
  // The key depends on the exact text: one trailing newline is enough to change it.
  EXPECT_NE(key("graph TD"), key("graph TD\n"));
}

TEST(Diagram, Emit) {
  std::string id = norv::chart::id_for("");
  EXPECT_EQ(emit("", std::nullopt),
            "<norv-diagram class=\"norv-diagram\" data-kind=\"diagram\" data-state=\"unrendered\" role=\"img\" "
            "aria-label=\"Diagram: diagram\" aria-describedby=\"diagram-" + id + "-src\"><details class=\"norv-diagram-src\" "
            "id=\"diagram-" + id + "-src\" open><summary>Diagram source</summary><pre class=\"norv-code\"><code "
            "class=\"language-mermaid\"></code></pre></details></norv-diagram>");
  std::string src = "---\na<b\n";
  std::string sid = norv::chart::id_for(src);
  // With no light drawing, the dark one fills both views. A ready diagram also leaves its source
  // folded, without the open attribute.
  EXPECT_EQ(emit(src, CachedDiagram{"", "<svg d/>", 1.5, 640}),
            "<norv-diagram class=\"norv-diagram\" data-kind=\"\" data-state=\"ready\" role=\"img\" aria-label=\"Diagram: \" "
            "aria-describedby=\"diagram-" + sid + "-src\" style=\"--norv-diagram-ratio:1.5 / 640\"><div "
            "class=\"norv-diagram-view norv-diagram-light\" aria-hidden=\"true\"><svg d/></div><div class=\"norv-diagram-view "
            "norv-diagram-dark\" aria-hidden=\"true\"><svg d/></div><details class=\"norv-diagram-src\" id=\"diagram-" + sid +
            "-src\"><summary>Diagram source</summary><pre class=\"norv-code\"><code class=\"language-mermaid\">---\na&lt;b\n"
            "</code></pre></details></norv-diagram>");
  // A zero in the ratio drops the style attribute but still counts as ready.
  std::string flat = emit("graph", CachedDiagram{"<svg/>", "", 0, 10});
  EXPECT_EQ(flat.find("style="), std::string::npos);
  EXPECT_NE(flat.find("data-state=\"ready\""), std::string::npos);
  EXPECT_EQ(flat.find(" open>"), std::string::npos);
}
