// Applying op lists to boards: the handlers' effects and refusals, the reported ids, stamps,
// placement numbers, and all-or-nothing failure.
#include <gtest/gtest.h>

#include <cmath>

#include "core/canvas/document/format.hpp"
#include "core/canvas/document/ids.hpp"
#include "core/canvas/document/json.hpp"
#include "core/canvas/edit/board.hpp"
#include "core/canvas/edit/ops.hpp"
#include "core/error.hpp"

namespace {

using norv::Error;
using namespace norv::canvas;

// An empty `error` is how the tests recognise success. On failure it holds the full message,
// prefix included, and `report` keeps its default value because the throw skips the assignment in
// run().
struct Outcome {
  std::string board;  // canonical text after the run (unchanged on failure)
  ops::ApplyReport report;
  std::string error;
};

// Op text is parsed inside the try, so syntax errors and refused ops both end in `error`; the
// board is parsed before it, so a failure there would escape to the test. The fixed time
// 1700000000000 makes stamps comparable as text, and leaving out the agent gives a run without
// stamps.
Outcome run(std::string_view board, std::string_view op_text, std::optional<std::string> agent = std::nullopt) {
  CJson b = json::parse(board);
  Outcome o;
  try {
    o.report = ops::apply(b, ops::parse_ops(op_text), agent, 1700000000000);
  } catch (const Error& e) {
    o.error = e.message();
  }
  // `b` is edited in place, so formatting it after the catch shows what a failed run left behind,
  // not just what a successful one produced.
  o.board = format::format(b);
  return o;
}

// The members of one element, compactly, for short expectations.
std::string element(const Outcome& o, std::string_view array, size_t i) {
  // The element is read back from the formatted text, so an expectation also covers how the value
  // is written. The index is the position in the array after the run: once node a is deleted, b is
  // at 0.
  CJson b = json::parse(o.board);
  const CJson* arr = b.get(array);
  // A missing array or an index past the end gives a marker that matches no expectation, so the
  // test fails with a readable difference instead of reading out of bounds.
  if (!arr || i >= arr->items.size()) return "<none>";
  std::string out;
  format::write_inline(arr->items[i], out);
  return out;
}

using Ids = std::vector<std::string>;
// Shared board: a covers x 0 to 100 and y 0 to 50, b covers x 200 to 300 and y 100 to 150, and e
// joins them. The stamp on b has `at` before `by`, which lets a test see it being rewritten.
const char* kTwo =
    R"({"nodes":[{"id":"a","type":"text","text":"A","x":0,"y":0,"width":100,"height":50},)"
    R"({"id":"b","type":"text","text":"B","x":200,"y":100,"width":100,"height":50,"norv":{"at":1,"by":"x"}}],)"
    R"("edges":[{"id":"e","fromNode":"a","toNode":"b"}]})";

TEST(CanvasApply, ReportsAndStamps) {
  // The ops overlap on purpose: one node is created and then updated, one created and then
  // deleted, and one updated and then deleted. The report has to give the net effect of the run,
  // not a log of the steps.
  auto o = run(kTwo,
               R"({"op":"add_node","id":"00000000000000aa","kind":"text","x":0,"y":300}
                  {"op":"update","id":"00000000000000aa","set":{"text":"new"}}
                  {"op":"add_node","id":"00000000000000bb","kind":"text","x":0,"y":500}
                  {"op":"delete","ids":["00000000000000bb"]}
                  {"op":"move","ids":["b"],"dx":5}
                  {"op":"update","id":"a","set":{"color":"2"}}
                  {"op":"delete","ids":["a"]})",
               "cli");
  ASSERT_EQ(o.error, "");
  // The later update of ...aa does not add it to `changed`, and ...bb, created and deleted in the
  // same run, appears in none of the three lists.
  EXPECT_EQ(o.report.created, Ids{"00000000000000aa"});
  EXPECT_EQ(o.report.changed, Ids{"b"});
  // Node a was updated before it was deleted, so it counts as deleted and not as changed. Edge e
  // follows it because it started at a.
  EXPECT_EQ(o.report.deleted, (Ids{"a", "e"}));
  // An existing stamp keeps its place among the members.
  EXPECT_EQ(element(o, "nodes", 0),
            R"({"id":"b","type":"text","text":"B","x":205,"y":100,"width":100,"height":50,"norv":{"by":"cli","at":1700000000000}})");
  // The op gave no size, so the text node got 260 by 60. Its stamp comes last because a new stamp
  // is appended after the other members.
  EXPECT_EQ(element(o, "nodes", 1),
            R"({"id":"00000000000000aa","type":"text","text":"new","x":0,"y":300,"width":260,"height":60,"norv":{"by":"cli","at":1700000000000}})");

  auto unstamped = run(kTwo, R"({"op":"move","ids":["b"],"dx":1})");
  // A change made without an agent removes the old stamp from b, since keeping it would credit the
  // new position to the earlier author.
  EXPECT_EQ(element(unstamped, "nodes", 1), R"({"id":"b","type":"text","text":"B","x":201,"y":100,"width":100,"height":50})");
}

TEST(CanvasApply, FailingOpLeavesTheBoardAsItWas) {
  // kTwo is written compactly, so it goes through the formatter once to be comparable with the
  // formatted result.
  std::string before = format::format(json::parse(kTwo));
  // The first two ops are valid and the third is refused, so their effects must be undone. The
  // error counts ops from 1, which makes the refused one number 3.
  auto o = run(kTwo, R"({"op":"move","ids":["a"],"dx":5}
                        {"op":"delete","ids":["e"]}
                        {"op":"connect","from":"a","to":"a"}
                        {"op":"delete","ids":["b"]})");
  EXPECT_EQ(o.error, "invalid canvas op 3 (connect): an edge cannot connect a node to itself");
  EXPECT_EQ(o.board, before);
  // The board's shape is checked even when the op list is empty, and this message names no op
  // because none is at fault.
  EXPECT_EQ(run("[]", "").error, "invalid canvas: the document is not a JSON object");
}

TEST(CanvasApply, NewIdsNeverRepeatWithinARun) {
  // A random source that repeats itself, and one value that is already on the board.
  static const uint64_t seq[] = {0xaa, 0xaa, 0xaa, 0xbb, 0xbb, 0xcc, 0xaa, 0xdd};
  // The index is static so that the lambda can use it without a capture.
  static size_t at = 0;
  // A static is initialised once per process, so this reset lets the test be repeated in one
  // process and still start at the first value.
  at = 0;
  // The first node takes 0xaa. The second draws 0xaa twice more and then takes 0xbb. The edge
  // rejects 0xbb, 0xcc and 0xaa before it takes 0xdd. From then on the source stays on 0xdd
  // instead of running off the array.
  ids::testing::set_source([]() -> uint64_t { return seq[at < 7 ? at++ : 7]; });
  auto o = run(R"({"nodes":[{"id":"00000000000000cc","type":"text","text":"","x":0,"y":0,"width":1,"height":1}]})",
               R"({"op":"add_node","kind":"text","x":0,"y":100}
                  {"op":"add_node","kind":"text","x":0,"y":200}
                  {"op":"connect","from":"00000000000000aa","to":"00000000000000bb"})");
  // The source is a global setting, so it is reset before the ASSERT, which returns from the test
  // on failure and would otherwise leave the repeating source in place for later tests.
  ids::testing::set_source(nullptr);
  ASSERT_EQ(o.error, "");
  // The edge skips 0xcc (on the board) and 0xaa (drawn for the first node).
  EXPECT_EQ(o.report.created, (Ids{"00000000000000aa", "00000000000000bb", "00000000000000dd"}));
}

TEST(CanvasApply, NodeAndEdgeRefusals) {
  struct Case {
    const char* op;
    const char* error;
  };
  // Each case starts from a fresh kTwo, where a is a text node, e an edge, and zz and q are
  // unknown. Sizes are judged after rounding: 0.4 and 0.49 become 0 and are refused, while 0.5
  // would become 1. The last case needs two ops, because the id is free until the first one takes
  // it.
  for (auto c : {
           Case{R"({"op":"add_node","kind":"link","subpath":"x","url":"u"})",
                "`subpath` belongs to file nodes, not link nodes"},
           Case{R"({"op":"add_node","kind":"file","file":"  "})", "a file node needs `file`, a vault path"},
           Case{R"({"op":"add_node","kind":"link"})", "a link node needs `url`"},
           Case{R"({"op":"add_node","kind":"text","width":0.4})", "`width` must be at least 1"},
           Case{R"({"op":"add_node","kind":"text","height":-3})", "`height` must be at least 1"},
           Case{R"({"op":"add_node","kind":"text","x":1})", "give both `x` and `y`, or neither"},
           Case{R"({"op":"add_node","kind":"text","x":1,"y":1,"near":{"id":"a"}})",
                "give `x` and `y`, or `near`/`inside`, not both"},
           Case{R"({"op":"add_node","kind":"text","id":"00000000000000AA"})",
                "id \"00000000000000AA\" must be 16 lowercase hex characters"},
           Case{R"({"op":"add_node","kind":"text","color":"red"})",
                "color \"red\" must be a preset \"1\"-\"6\" or a hex colour like \"#ff8800\""},
           Case{R"({"op":"add_node","kind":"file","file":"f.md","style":{"shape":"pill"}})",
                "styleAttributes.shape applies to text nodes only."},
           Case{R"({"op":"add_node","kind":"text","style":{"border":"wavy"}})",
                "styleAttributes.border must be one of solid, dashed, dotted, invisible"},
           Case{R"({"op":"delete","ids":["a","zz"]})", "no node, edge or stroke has id zz"},
           Case{R"({"op":"disconnect","ids":["a"]})", "a is not an edge"},
           Case{R"({"op":"move","ids":["e"],"dx":1})", "e is an edge; edges follow their nodes"},
           Case{R"({"op":"connect","from":"e","to":"a"})", "e is an edge, not a node"},
           Case{R"({"op":"connect","from":"a","to":"q"})", "no node has id q"},
           Case{R"({"op":"ungroup","id":"a"})", "a is not a group"},
           Case{R"({"op":"group","ids":[]})", "`ids` is empty"},
           Case{R"({"op":"draw","points":[[0,0,1,1]]})", "each point is [x, y] or [x, y, pressure], in finite numbers"},
           Case{R"({"op":"draw","points":[[0,0]],"size":201})", "`size` must be between 0 and 200"},
           Case{R"({"op":"update","id":"a","set":{"type":"file"}})",
                "`type` cannot change; delete the node and add a new one"},
           Case{R"({"op":"update","id":"a","unset":["id"]})", "`id` cannot change"},
           Case{R"({"op":"update","id":"a","set":{"width":0.49}})", "`width` must be at least 1"},
           Case{R"({"op":"update","id":"a","set":{"x":"10"}})", "`x` must be a number"},
           Case{R"({"op":"update","id":"a","set":{"url":"u"}})", "`url` belongs to link nodes, not text nodes"},
           Case{R"({"op":"update","id":"a","unset":["height"]})", "a text node needs `height`"},
           Case{R"({"op":"update","id":"a","set":{"ratio":0}})", "`ratio` must be positive"},
           Case{R"({"op":"update","id":"e","set":{"toNode":"a"}})", "an edge cannot connect a node to itself"},
           Case{R"({"op":"update","id":"e","unset":["fromNode"]})", "an edge needs `fromNode`"},
           Case{R"({"op":"update","id":"e","set":"x"})", "`set` must be an object of fields"},
           Case{R"({"op":"add_node","kind":"text","id":"00000000000000aa"}
                   {"op":"add_node","kind":"text","id":"00000000000000aa"})",
                "id 00000000000000aa is already on the board"},
       }) {
    auto o = run(kTwo, c.op);
    // The prefix "invalid canvas op N (name): " ends at the first "): ", and skipping those three
    // characters leaves the refusal itself. An error without that prefix is compared whole, so an
    // op that fails to parse, or that succeeds, shows up in the mismatch.
    auto colon = o.error.find("): ");
    EXPECT_EQ(colon == std::string::npos ? o.error : o.error.substr(colon + 3), c.error) << c.op;
  }
}

TEST(CanvasApply, NodeShapes) {
  struct Case {
    const char* op;
    const char* node;  // the last node, compactly
  };
  // Coordinates round half away from zero, so 10.5 becomes 11 and -10.5 becomes -11. A subpath is
  // trimmed and given its "#", and a bare "#" counts as none, while the file path keeps its
  // spaces. The left alignment is a default, so no style is written. Default sizes are 400 by 400
  // for files and 400 by 240 for links.
  for (auto c : {
           Case{R"({"op":"add_node","id":"00000000000000aa","kind":"text","x":10.5,"y":-10.5})",
                R"({"id":"00000000000000aa","type":"text","text":"","x":11,"y":-11,"width":260,"height":60})"},
           Case{R"({"op":"add_node","id":"00000000000000aa","kind":"file","file":" n.md ","subpath":" h ","x":0,"y":0,"width":0.5})",
                R"({"id":"00000000000000aa","type":"file","file":" n.md ","subpath":"#h","x":0,"y":0,"width":1,"height":400})"},
           Case{R"({"op":"add_node","id":"00000000000000aa","kind":"file","file":"n.md","subpath":"#","x":0,"y":0})",
                R"({"id":"00000000000000aa","type":"file","file":"n.md","x":0,"y":0,"width":400,"height":400})"},
           Case{R"({"op":"add_node","id":"00000000000000aa","kind":"link","url":"https://x","x":0,"y":0,"color":"#ABC","style":{"textAlign":"left"}})",
                R"({"id":"00000000000000aa","type":"link","url":"https://x","x":0,"y":0,"width":400,"height":240,"color":"#ABC"})"},
       }) {
    auto o = run(kTwo, c.op);
    ASSERT_EQ(o.error, "") << c.op;
    // The board already holds two nodes and these kinds are appended, so the new one is at index
    // 2.
    EXPECT_EQ(element(o, "nodes", 2), c.node) << c.op;
  }
  // A group goes before the first node it encloses, so it is drawn under it.
  auto g = run(kTwo, R"({"op":"add_node","id":"00000000000000aa","kind":"group","label":"G","x":150,"y":50,"width":400,"height":300})");
  // The group spans x 150 to 550 and y 50 to 350. That takes in b but not a, so it lands between
  // them at index 1.
  EXPECT_EQ(element(g, "nodes", 1),
            R"({"id":"00000000000000aa","type":"group","x":150,"y":50,"width":400,"height":300,"label":"G"})");
  auto conn = run(kTwo, R"({"op":"connect","id":"00000000000000ee","from":"a","to":"b","from_end":"none","to_end":"arrow","from_side":"right","label":"L","style":{"arrow":"blunt"}})");
  // A plain start and an arrow at the end are the defaults, so neither end is written; the side,
  // label and style are.
  EXPECT_EQ(element(conn, "edges", 1),
            R"({"id":"00000000000000ee","fromNode":"a","fromSide":"right","toNode":"b","label":"L","styleAttributes":{"arrow":"blunt"}})");
}

TEST(CanvasApply, DeleteCascadesAndCleansUp) {
  // Deleting a also takes e, which ends at it, and clears the start node that named it. The stroke
  // s is named in the same op, so one delete can mix nodes and strokes.
  auto o = run(R"({"metadata":{"startNode":"a"},"nodes":[{"id":"a"},{"id":"b"}],"edges":[{"id":"e","fromNode":"b","toNode":"a"}],
                  "norv":{"version":1,"ink":[{"id":"s","points":""}]}})",
               R"({"op":"delete","ids":["a","s"]})");
  EXPECT_EQ(o.report.deleted, (Ids{"a", "e", "s"}));
  // Emptied containers are treated differently: `metadata` and `edges` stay as empty values, but
  // `norv` disappears once nothing except its version is left.
  EXPECT_EQ(o.board, "{\n\t\"metadata\":{},\n\t\"nodes\":[\n\t\t{\"id\":\"b\"}\n\t],\n\t\"edges\":[]\n}");
  // Here `norv` holds another member, so only the empty `ink` goes and the rest survives.
  auto keep = run(R"({"nodes":[],"norv":{"version":1,"other":2,"ink":[{"id":"s"}]}})", R"({"op":"delete","ids":["s"]})");
  EXPECT_EQ(keep.board, "{\n\t\"nodes\":[],\n\t\"norv\":{\"version\":1,\"other\":2}\n}");
}

TEST(CanvasApply, MissingArraysAreCreatedInPlace) {
  struct Case {
    const char* board;
    const char* op;
    const char* keys;
  };
  // A new array goes to a set place instead of simply last: `nodes` ahead of `edges`, and `edges`
  // right after `nodes` even when `metadata` follows. `norv` is added at the end.
  for (auto c : {Case{R"({"edges":[]})", R"({"op":"add_node","kind":"text","x":0,"y":0})", "nodes,edges"},
                 Case{R"({"nodes":[{"id":"a"},{"id":"b"}],"metadata":{}})", R"({"op":"connect","from":"a","to":"b"})",
                      "nodes,edges,metadata"},
                 Case{R"({"x":1})", R"({"op":"draw","points":[[0,0]]})", "x,norv"}}) {
    auto o = run(c.board, c.op);
    ASSERT_EQ(o.error, "") << c.board;
    std::string keys;
    // Members keep their document order, so joining the top-level names shows where the new one
    // was inserted.
    for (const auto& m : json::parse(o.board).members) keys += (keys.empty() ? "" : ",") + m.first;
    EXPECT_EQ(keys, c.keys) << c.board;
  }
  // A `norv` of the wrong type is refused and not replaced, so data the op cannot interpret is not
  // lost.
  auto bad = run(R"({"norv":"x"})", R"({"op":"draw","points":[[0,0]]})");
  EXPECT_EQ(bad.error, "invalid canvas op 1 (draw): the board's top-level `norv` is not an object");
}

TEST(CanvasApply, Placement) {
  struct Case {
    const char* board;
    const char* op;
    double x, y;
  };
  const char* anchor = R"({"nodes":[{"id":"a","type":"text","x":0,"y":0,"width":100,"height":50}]})";
  const char* group = R"({"nodes":[{"id":"g","type":"group","x":0,"y":0,"width":400,"height":300}]})";
  // On an empty board the node is centred on the origin: 260 by 60 gives -130, -30. The default
  // gap is 80, so right of a means 100 + 80 = 180, and up means y = 0 - 80 - 20 = -100 with x
  // centred at 50 - 20 = 30. Small gaps are widened: 10 gives 130 and -50 gives 120, so a negative
  // gap cannot cause an overlap. Inside a group the margin is 20.
  for (auto c : {
           Case{"{}", R"({"op":"add_node","kind":"text"})", -130, -30},
           Case{anchor, R"({"op":"add_node","kind":"text","width":100,"height":50,"near":{"id":"a"}})", 180, 0},
           Case{anchor, R"({"op":"add_node","kind":"text","width":100,"height":50,"near":{"id":"a","gap":10}})", 130, 0},
           Case{anchor, R"({"op":"add_node","kind":"text","width":100,"height":50,"near":{"id":"a","gap":-50}})", 120, 0},
           Case{anchor, R"({"op":"add_node","kind":"text","width":40,"height":20,"near":{"id":"a","dir":"up"}})", 30, -100},
           Case{anchor, R"({"op":"add_node","kind":"text","width":100,"height":50})", 180, 0},
           Case{group, R"({"op":"add_node","kind":"text","width":100,"height":60,"inside":"g"})", 20, 20},
       }) {
    auto o = run(c.board, c.op);
    ASSERT_EQ(o.error, "") << c.op;
    CJson b = json::parse(o.board);
    // The new text node is the last in the array. The reference points into `b`, which therefore
    // has to be a named value that outlives it.
    const CJson& n = b.get("nodes")->items.back();
    EXPECT_EQ(n.get("x")->as_f64(), c.x) << c.op;
    EXPECT_EQ(n.get("y")->as_f64(), c.y) << c.op;
  }
  // A full group grows to take the new node under its former bottom edge.
  auto full = run(R"({"nodes":[{"id":"g","type":"group","x":0,"y":0,"width":400,"height":300},
                               {"id":"f","type":"text","x":0,"y":0,"width":400,"height":300}]})",
                  R"({"op":"add_node","kind":"text","width":100,"height":60,"inside":"g"})");
  // Growing the group edits it, so it is reported as changed although the op named it only as the
  // place for the new node.
  EXPECT_EQ(full.report.changed, Ids{"g"});
  // The new height is the old bottom edge plus the node and a margin: 300 + 60 + 20 = 380. The
  // width stays because 20 + 100 fits within 400.
  EXPECT_EQ(element(full, "nodes", 0), R"({"id":"g","type":"group","x":0,"y":0,"width":400,"height":380})");
  CJson fb = json::parse(full.board);
  EXPECT_EQ(fb.get("nodes")->items.back().get("y")->text, "300");
  EXPECT_EQ(fb.get("nodes")->items.back().get("x")->text, "20");
  EXPECT_EQ(run(group, R"({"op":"add_node","kind":"text","inside":"zz"})").error,
            "invalid canvas op 1 (add_node): no node has id zz");
  EXPECT_EQ(run(anchor, R"({"op":"add_node","kind":"text","inside":"a"})").error,
            "invalid canvas op 1 (add_node): a is not a group");
  // Node a is not a group either, so this also fixes the order of the checks: the conflict between
  // the two fields is reported first.
  EXPECT_EQ(run(anchor, R"({"op":"add_node","kind":"text","inside":"a","near":{"id":"a"}})").error,
            "invalid canvas op 1 (add_node): give `near` or `inside`, not both");
}

TEST(CanvasApply, Structure) {
  const char* two = R"({"nodes":[{"id":"a","type":"text","x":0,"y":0,"width":100,"height":50},
                                 {"id":"b","type":"text","x":200,"y":100,"width":50,"height":50}]})";
  // The id a is listed twice to show that a repeat is accepted and does not affect the result.
  auto g = run(two, R"({"op":"group","ids":["a","b","a"]})");
  ASSERT_EQ(g.error, "");
  CJson gb = json::parse(g.board);
  // The group encloses both nodes, so it is placed before them at index 0.
  const CJson& grp = gb.get("nodes")->items[0];
  // Together the nodes span 0 to 250 by 0 to 150. A margin of 20 on each side gives the origin
  // -20, -20 and the size 290 by 190.
  EXPECT_EQ(grp.get("x")->text + "," + grp.get("y")->text + "," + grp.get("width")->text + "," + grp.get("height")->text,
            "-20,-20,290,190");
  auto right = run(two, R"({"op":"align","ids":["a","b"],"to":"right"})");
  // The shared right edge is the furthest one, 200 + 50 = 250, so a moves to 250 - 100 = 150.
  EXPECT_EQ(json::parse(right.board).get("nodes")->items[0].get("x")->text, "150");
  EXPECT_EQ(json::parse(right.board).get("nodes")->items[1].get("x")->text, "200");
  // Node b already ends at 250, and a node that does not move is not reported.
  EXPECT_EQ(right.report.changed, Ids{"a"});
  EXPECT_TRUE(run(two, R"({"op":"align","ids":["a"],"to":"left"})").report.changed.empty());

  auto d = run(R"({"nodes":[{"id":"a","x":0,"width":10},{"id":"b","x":15,"width":10},{"id":"c","x":100,"width":20}]})",
               R"({"op":"distribute","ids":["c","b","a"],"axis":"x"})");
  CJson db = json::parse(d.board);
  // From 0 to 120 the three widths use 40, which leaves 80 for two gaps of 40. So b starts at 10 +
  // 40 = 50 and c belongs at 100, where it already is.
  EXPECT_EQ(db.get("nodes")->items[1].get("x")->text, "50");
  // The ids come in board order, not in the order c, b, a that the op used. Unlike align,
  // distribute also lists the outer nodes, whose places do not change.
  EXPECT_EQ(d.report.changed, (Ids{"a", "b", "c"}));

  auto dr = run("{}", R"({"op":"draw","points":[[0.5,1.5],[10,20]]})");
  ASSERT_EQ(dr.error, "");
  // The stroke is copied, because the parsed document is a temporary that is gone at the end of
  // this statement.
  CJson s = json::parse(dr.board).get("norv")->get("ink")->items[0];
  // No id was given, so it is drawn at random and has to be removed before the text can be
  // compared.
  s.remove("id");
  std::string out;
  format::write_inline(s, out);
  // The smallest coordinates, 0.5 and 1.5, are rounded down to give the stroke's origin 0, 1. The
  // points carry no pressure, so `pen` is false.
  EXPECT_EQ(out, R"({"tool":"pen","color":"","size":4,"x":0,"y":1,"pen":false,"points":"Cgq+AfIC"})");
}

TEST(CanvasApply, Updates) {
  struct Case {
    const char* node;
    const char* set;
    const char* want;
  };
  // Setting `sideRatio` writes `ratio` and drops the older name, even when both were present.
  // Rounding and subpath rules match those of add_node, and a bare "#" removes the subpath. An
  // empty text is a valid value, not a removal. Unknown members survive, and `ratio` keeps its
  // fraction.
  for (auto c : {
           Case{R"({"id":"n","sideRatio":1})", R"({"sideRatio":2})", R"({"id":"n","ratio":2})"},
           Case{R"({"id":"n","ratio":1,"sideRatio":1})", R"({"sideRatio":2})", R"({"id":"n","ratio":2})"},
           Case{R"({"id":"n","type":"text","text":"t","x":0,"width":5})", R"({"x":10.5,"width":0.5,"text":""})",
                R"({"id":"n","type":"text","text":"","x":11,"width":1})"},
           Case{R"({"id":"n","type":"file","file":"f"})", R"({"subpath":" Heading "})",
                R"({"id":"n","type":"file","file":"f","subpath":"#Heading"})"},
           Case{R"({"id":"n","type":"file","file":"f","subpath":"#a"})", R"({"subpath":"#"})",
                R"({"id":"n","type":"file","file":"f"})"},
           Case{R"({"id":"n","weird":[1]})", R"({"ratio":1.5,"glow":true})", R"({"id":"n","weird":[1],"ratio":1.5,"glow":true})"},
       }) {
    auto o = run(std::string(R"({"nodes":[)") + c.node + "]}",
                 std::string(R"({"op":"update","id":"n","set":)") + c.set + "}");
    ASSERT_EQ(o.error, "") << c.set;
    EXPECT_EQ(element(o, "nodes", 0), c.want) << c.set;
  }
  auto collapsed = run(R"({"nodes":[{"id":"n","collapsed":true,"isCollapsed":true}]})",
                       R"({"op":"update","id":"n","unset":["isCollapsed"]})");
  // Both spellings have to go, since the one left behind would still mark the node as collapsed.
  EXPECT_EQ(element(collapsed, "nodes", 0), R"({"id":"n"})");

  auto start = run(R"({"nodes":[{"id":"a","isStartNode":true},{"id":"b"}]})",
                   R"({"op":"update","id":"b","set":{"isStartNode":true}})");
  // The start node is stored once for the board, under `metadata`, which is created ahead of
  // `nodes`. The flag on a is removed so that two nodes cannot both claim the role.
  EXPECT_EQ(start.board,
            "{\n\t\"metadata\":{\n\t\t\"version\":\"1.0-1.0\",\n\t\t\"frontmatter\":{},\n\t\t\"startNode\":\"b\"\n\t},"
            "\n\t\"nodes\":[\n\t\t{\"id\":\"a\"},\n\t\t{\"id\":\"b\"}\n\t]\n}");
  // Losing its flag does not make a count as changed; the report names only the node the op
  // addressed.
  EXPECT_EQ(start.report.changed, Ids{"b"});

  // Values are compared as numbers, so 10 and 10.0 are equal and the update is no change.
  auto same = run(R"({"nodes":[{"id":"n","x":10}]})", R"({"op":"update","id":"n","set":{"x":10.0}})");
  EXPECT_TRUE(same.report.changed.empty());

  auto ends = run(kTwo, R"({"op":"update","id":"e","set":{"toEnd":"arrow","fromEnd":"arrow"}})");
  // An arrow is the default at the end but not at the start, so the same value is left out for
  // `toEnd` and written for `fromEnd`.
  EXPECT_EQ(element(ends, "edges", 0), R"({"id":"e","fromNode":"a","toNode":"b","fromEnd":"arrow"})");

  const char* ink = R"({"nodes":[],"norv":{"ink":[{"id":"s","x":0,"y":0,"pen":false,"tool":"pen","size":4,"color":"","points":"AAA="}]}})";
  // `pen` decides how `points` is read. Turning it on makes the decoder expect pressure bytes this
  // stream lacks, so the update is checked against the whole stroke and not field by field.
  EXPECT_EQ(run(ink, R"({"op":"update","id":"s","set":{"pen":true}})").error,
            "invalid canvas op 1 (update): `points` does not decode: the stream ends before a pressure byte");
  EXPECT_EQ(run(ink, R"({"op":"update","id":"s","set":{"size":0}})").error,
            "invalid canvas op 1 (update): `size` must be between 0 and 200");
  // Together with the refusal of 0 above, this sets the range of `size`: greater than 0, up to and
  // including 200.
  EXPECT_EQ(run(ink, R"({"op":"update","id":"s","set":{"opacity":1,"size":200,"color":""}})").error, "");
}

}  // namespace

namespace {

TEST(CanvasApply, GroupsCarryWhatLiesInside) {
  // Node a and the stroke s lie within the group's 400 by 300, while o starts at x 500, outside
  // it. The edge e hangs on the group itself.
  const char* board =
      R"({"nodes":[{"id":"g","type":"group","x":0,"y":0,"width":400,"height":300},)"
      R"({"id":"a","type":"text","x":20,"y":20,"width":100,"height":50},)"
      R"({"id":"o","type":"text","x":500,"y":0,"width":100,"height":50}],)"
      R"("edges":[{"id":"e","fromNode":"g","toNode":"o"}],)"
      R"("norv":{"version":1,"ink":[{"id":"s","x":50,"y":60,"size":4,"pen":false,"points":"AADIAQAAfw=="}]}})";
  auto moved = run(board, R"({"op":"move","ids":["g"],"dx":10,"dy":-5})");
  ASSERT_EQ(moved.error, "");
  // The group comes first, then the node and the stroke it carries. The edge is absent because it
  // stores node ids, not positions, and so needs no edit.
  EXPECT_EQ(moved.report.changed, (Ids{"g", "a", "s"}));
  CJson b = json::parse(moved.board);
  EXPECT_EQ(b.get("nodes")->items[1].get("x")->text, "30");
  EXPECT_EQ(b.get("nodes")->items[2].get("x")->text, "500");
  EXPECT_EQ(b.get("norv")->get("ink")->items[0].get("y")->text, "55");

  // Unlike move, the coordinates here are absolute, and for a stroke they replace its origin.
  auto to = run(board, R"({"op":"move_to","id":"s","x":7,"y":8})");
  CJson t = json::parse(to.board);
  EXPECT_EQ(t.get("norv")->get("ink")->items[0].get("x")->text, "7");
  EXPECT_EQ(t.get("norv")->get("ink")->items[0].get("y")->text, "8");

  auto ug = run(board, R"({"op":"ungroup","id":"g"})");
  // Only the frame goes, along with the edge attached to it; the nodes inside stay where they
  // were.
  EXPECT_EQ(ug.report.deleted, (Ids{"g", "e"}));
  EXPECT_EQ(element(ug, "nodes", 0), R"({"id":"a","type":"text","x":20,"y":20,"width":100,"height":50})");
}

}  // namespace

namespace {

TEST(CanvasValueChecks, NumbersColoursAndStyles) {
  struct Num {
    double v;
    std::string want;
  };
  // Numbers are written in plain decimals without an exponent, using the shortest digits padded
  // with zeros, so 1e300 is a 1 and 300 zeros. Negative zero loses its sign, and infinity, which
  // JSON cannot express, becomes 0.
  for (const auto& c : std::vector<Num>{{12.0, "12"}, {-0.0, "0"}, {2.5, "2.5"}, {1e15, "1" + std::string(15, '0')},
                                        {1e300, "1" + std::string(300, '0')}, {INFINITY, "0"}, {-3, "-3"}, {0.5, "0.5"}, {1.5e-7, "0.00000015"}, {-1234567.25e10, "-12345672500000000"}})
    EXPECT_EQ(ops::number_value(c.v).text, c.want) << c.v;

  for (const char* ok : {"1", "6", "#abc", "#ABCD", "#a1b2c3", "#a1b2c3d4"})
    EXPECT_NO_THROW(ops::check_color(ok, false)) << ok;
  // These are the near misses: presets outside 1 to 6, digit counts other than 3, 4, 6 or 8, and
  // letters that are not hex.
  for (const char* bad : {"0", "7", "12", "#", "#ab", "#abcde", "#abcdefg", "#ggg", ""})
    EXPECT_THROW(ops::check_color(bad, false), ops::Refusal) << bad;
  // The flag is what admits an empty colour, which the list above shows being refused without it.
  EXPECT_NO_THROW(ops::check_color("", true));

  CJson dashed = json::parse(R"({"border":"dashed"})");
  // A solid border is the default and is not stored. With no earlier attributes there is nothing
  // to write, so the result is empty.
  EXPECT_FALSE(ops::merge_style_attributes(nullptr, json::parse(R"({"border":"solid"})"), std::string("text")));
  auto emptied = ops::merge_style_attributes(&dashed, json::parse(R"({"border":"solid"})"), std::string("text"));
  ASSERT_TRUE(emptied);
  // Here the default cancels a stored dashed border. The result is an empty object and not an
  // empty optional, which tells the caller that existing attributes were emptied.
  EXPECT_TRUE(emptied->is_object() && emptied->members.empty());
  // A null value asks for the attribute to be cleared and is not stored as null, so just `glow`
  // remains.
  auto glow = ops::merge_style_attributes(nullptr, json::parse(R"({"glow":true,"textAlign":null})"), std::string("text"));
  ASSERT_TRUE(glow);
  EXPECT_EQ(format::format(*glow), R"({"glow":true})");
}

}  // namespace
