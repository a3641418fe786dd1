// Every norv- class a rendered note, board, chart or diagram carries is a row of the class
// table, so a class written as a bare literal, past the table and the sheet test, fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/design/classes.hpp"
#include "core/render/render.hpp"
#include "core/tests/render/host.hpp"

using norv::render::testing::FakeVault;

namespace {

// The norv- names in the class attributes of `html`.
std::set<std::string> classes_in(const std::string& html) {
  // Finds each class attribute, cuts its value at the spaces and keeps the names with the prefix.
  // A value of "norv-callout norv-callout-foldable" gives two names, and repeats fall together in
  // the set.
  std::set<std::string> out;
  const std::string open = "class=\"";
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    size_t from = at + open.size(), end = html.find('"', from);
    // Should the closing quote be missing, the length is huge and substr stops at the end of the
    // text.
    std::string value = html.substr(from, end - from);
    for (size_t i = 0; i < value.size();) {
      size_t stop = value.find(' ', i);
      if (stop == std::string::npos) stop = value.size();
      std::string name = value.substr(i, stop - i);
      if (name.starts_with("norv-")) out.insert(name);
      // Steps over one space; a second space yields an empty name, which the prefix test drops.
      i = stop + 1;
    }
  }
  return out;
}

bool listed(const std::string& name) {
  // The whole name must match, so a row for norv-callout does not cover norv-callout-foldable.
  for (const norv::design::RenderedClass& c : norv::design::kClasses)
    if (c.name == name) return true;
  return false;
}

}  // namespace

TEST(RenderClasses, EveryWrittenClassIsListed) {
  FakeVault fv;
  // The heading gives the embed of n#Top something to find, while n#Nowhere misses.
  fv.files["n.md"] = "# Top\n\ntext\n";
  // A note that embeds itself, to reach the cycle notice.
  fv.files["self.md"] = "![[self]]";
  fv.files["s.csv"] = "a,b\n1,2\n";
  fv.files["pic.png"] = "";
  fv.files["q.table"] = "";
  // One board with text, file, link and group nodes plus a labelled edge. The file nodes name a
  // note, a picture, a sheet and gone.md, which is not among the files above.
  fv.files["b.canvas"] =
      R"({"nodes":[{"id":"t","type":"text","text":"**hi** [[n]]","x":0,"y":0,"width":100,"height":50},)"
      R"({"id":"f","type":"file","file":"n.md","x":200,"y":0,"width":100,"height":50},)"
      R"({"id":"i","type":"file","file":"pic.png","x":400,"y":0,"width":100,"height":50},)"
      R"({"id":"o","type":"file","file":"s.csv","x":600,"y":0,"width":100,"height":50},)"
      R"({"id":"m","type":"file","file":"gone.md","x":800,"y":0,"width":100,"height":50},)"
      R"({"id":"l","type":"link","url":"https://example.org/x","x":0,"y":200,"width":100,"height":50},)"
      R"({"id":"g","type":"group","label":"G","background":"pic.png","x":-50,"y":-50,"width":1000,"height":400}],)"
      R"("edges":[{"id":"e","fromNode":"t","toNode":"f","label":"go"}]})";
  // Shared start of the chart sources; each adds its own y, and the type stands before it.
  const std::string values = "source:\n  values:\n    - {name: a, v: 1, w: 2}\n    - {name: b, v: 3, w: 1}\nx: name\n";
  // Gathers all the output for the last check. Without that check, a source that stopped reaching
  // its writer would still pass, having no unlisted class to show.
  std::string all;
  // The plain literals are wrapped in std::string because a braced list in a range for needs
  // elements of one type, and those joined with the shared values are strings already.
  for (const std::string& src : {
           std::string("> [!note]- Folded\n> body\n\n> plain quote\n\n---\n\n`code` and $x$\n\n$$\ny\n$$\n"),
           std::string(
               "- [ ] task\n- [x] done\n\n1. one\n\n| a | b |\n|---|---:|\n| 1 | 2 |\n\nnote[^1]\n\n[^1]: foot\n"),
           std::string("[[n]] [[gone]] [md](n.md) [out](https://example.org) www.example.org [here](#top)\n"),
           std::string("```\nplain\n```\n\n```cpp\nint x;\n```\n\n    indented\n"),
           std::string("![[n#Top]]\n\n![[n#Nowhere]]\n\n![[gone]]\n\n![[q.table]]\n\n"
                       "![[self]]\n\n![[s.csv]]\n\n![[pic.png]]\n"),
           std::string("![[b.canvas]]\n\n![[b.canvas#t]]\n"),
           "```chart\ntype: bar\ntitle: T\ncaption: C\nlegend: top\nlabels: true\n" + values + "y: [v, w]\n```\n",
           "```chart\ntype: line\nmarkers: always\n" + values + "y: v\naxis: {x: {label: X}, y: {label: Y}}\n```\n",
           "```chart\ntype: area\nstacked: true\n" + values + "y: [v, w]\nlimit: 1\n```\n",
           "```chart\ntype: pie\n" + values + "y: v\n```\n\n```chart\ntype: donut\n" + values + "y: v\nbogus: 1\n```\n",
           std::string("```chart\ntype: bar\n```\n"),
           std::string("```mermaid\ngraph TD\n```\n"),
       }) {
    std::string html = fv.html(src);
    all += html;
    // An expectation rather than an assertion, so one run reports every unlisted name along with
    // the source that produced it.
    for (const std::string& name : classes_in(html)) EXPECT_TRUE(listed(name)) << name << " in the render of:\n" << src;
  }
  // The same diagram source was rendered in the loop before this drawing was set; rendering it
  // again now covers the output with light and dark pictures.
  fv.drawing = norv::render::CachedDiagram{"<svg>L</svg>", "<svg>D</svg>", 640, 1.5};
  std::string drawn = fv.html("```mermaid\ngraph TD\n```\n");
  all += drawn;
  for (const std::string& name : classes_in(drawn)) EXPECT_TRUE(listed(name)) << name;
  // The sources reach the writers they are meant for.
  for (const char* want : {"norv-callout-foldable", "norv-footnote-backref", "norv-embed-cycle", "norv-sheet-static",
                           "norv-canvas-edge-label", "norv-canvas-link-host", "norv-chart-legend",
                           "norv-chart-axis-title", "norv-chart-failed", "norv-diagram-dark", "norv-embed-unsupported"})
    EXPECT_NE(all.find(want), std::string::npos) << want;
}
