// Automatic layout: reading order, grid, tidy, the commit's integer writes and group handling,
// obstacle avoidance, the tree and layered algorithms, and the driver on small boards.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/canvas/document/format.hpp"
#include "core/canvas/document/json.hpp"
#include "core/canvas/edit/ops.hpp"
#include "core/canvas/layout/layout.hpp"
#include "core/error.hpp"

namespace {

using norv::Error;
using namespace norv::canvas;
using layout::LayoutDirection;
using layout::Pos;
using layout::Size;
using Ids = std::vector<std::string>;

Rect rect_of(const CJson& board, std::string_view id) {
  for (const auto& b : layout::node_boxes(board))
    if (b.id == id) return b.rect;
  return {NAN, NAN, NAN, NAN};
}

std::string card(std::string_view id, double x, double y, double w, double h, bool group = false) {
  char buf[200];
  std::snprintf(buf, sizeof buf, R"({"id":"%.*s","type":"%s","x":%g,"y":%g,"width":%g,"height":%g})",
                static_cast<int>(id.size()), id.data(), group ? "group" : "text", x, y, w, h);
  return buf;
}

CJson board_of(const std::vector<std::string>& nodes, std::string_view edges = "") {
  std::string t = R"({"nodes":[)";
  for (size_t i = 0; i < nodes.size(); ++i) t += (i ? "," : "") + nodes[i];
  t += R"(],"edges":[)" + std::string(edges) + "]}";
  return json::parse(t);
}

TEST(CanvasLayout, ReadingOrderRows) {
  struct Case {
    std::vector<Rect> rects;
    std::vector<size_t> want;
  } cases[] = {
      {{{100, 0, 50, 100}, {0, 49, 50, 100}}, {1, 0}},                      // one row, left first
      {{{100, 0, 50, 100}, {0, 50, 50, 100}}, {0, 1}},                      // exactly half: new row
      {{{100, 0, 50, 20}, {0, 9, 50, 100}}, {1, 0}},                        // the smaller height decides
      {{{100, 0, 50, 20}, {0, 10, 50, 100}}, {0, 1}},
      {{{0, 0, 50, 100}, {0, 60, 50, 100}, {500, 40, 50, 100}}, {0, 2, 1}},  // only the last row takes items
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(layout::reading_order(c.rects), c.want);
}

TEST(CanvasLayout, GridShapesAndCells) {
  // Items of 10 x 10 with gap 0: the columns and rows show in the distinct coordinates.
  struct Shape {
    size_t n, cols, rows;
  } shapes[] = {{1, 1, 1}, {2, 2, 1}, {3, 2, 2}, {4, 2, 2}, {5, 3, 2}, {10, 4, 3}};
  for (const auto& s : shapes) {
    auto pos = layout::grid(std::vector<Size>(s.n, {10, 10}), 0);
    ASSERT_EQ(pos.size(), s.n);
    double maxx = 0, maxy = 0;
    for (auto [x, y] : pos) maxx = std::max(maxx, x), maxy = std::max(maxy, y);
    EXPECT_EQ(maxx / 10 + 1, s.cols) << s.n;
    EXPECT_EQ(maxy / 10 + 1, s.rows) << s.n;
  }
  EXPECT_TRUE(layout::grid({}, 40).empty());
  EXPECT_EQ(layout::grid({{100, 50}, {60, 80}, {30, 30}}, 40), (std::vector<Pos>{{0, 0}, {140, 0}, {0, 120}}));
  // A narrow item in a wide column starts at its left edge; the next column starts past the widest.
  EXPECT_EQ(layout::grid({{10, 10}, {10, 10}, {200, 10}, {10, 10}}, 5),
            (std::vector<Pos>{{0, 0}, {205, 0}, {0, 15}, {205, 15}}));
}

TEST(CanvasLayout, ResolveIds) {
  CJson b = board_of({card("a", 0, 0, 10, 10), card("b", 0, 0, 10, 10)});
  auto boxes = layout::node_boxes(b);
  EXPECT_EQ(layout::resolve_ids(boxes, {"b", "a", "b"}, "layout"), (std::vector<size_t>{1, 0}));
  EXPECT_TRUE(layout::resolve_ids(boxes, {}, "layout").empty());
  try {
    layout::resolve_ids(boxes, {"a", "zz"}, "tidy");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "invalid tidy: no node has id zz");
  }
}

TEST(CanvasLayout, SetNumberRoundsAndKeepsEqualText) {
  struct Case {
    std::string stored;
    double v;
    std::string want;
    bool changed;
  } cases[] = {
      {"100.0", 100.2, "100.0", false}, {"1e2", 100, "1e2", false}, {"0", 10.5, "11", true},
      {"0", -10.5, "-11", true},        {"0", 1e30, "9223372036854775807", true},
      {"0", -1e30, "-9223372036854775808", true}, {"5", NAN, "0", true}, {"0", INFINITY, "9223372036854775807", true},
  };
  for (const auto& c : cases) {
    CJson o = json::parse(R"({"x":)" + c.stored + "}");
    EXPECT_EQ(layout::set_number(o, "x", c.v), c.changed) << c.v;
    EXPECT_EQ(o.get("x")->text, c.want) << c.v;
  }
  CJson n = json::parse(R"({"id":"a","x":1,"y":2,"height":4})");
  EXPECT_TRUE(layout::set_rect(n, {1, 2, 3, 4}));
  std::string out;
  format::write_inline(n, out);
  EXPECT_EQ(out, R"({"id":"a","x":1,"y":2,"height":4,"width":3})");
}

const char* kNested =
    R"({"nodes":[{"id":"g","type":"group","x":0,"y":0,"width":400,"height":400},)"
    R"({"id":"h","type":"group","x":10,"y":10,"width":200,"height":200},)"
    R"({"id":"c","type":"text","x":20,"y":20,"width":50,"height":50},)"
    R"({"id":"d","type":"text","x":300,"y":300,"width":50,"height":50},)"
    R"({"id":"o","type":"text","x":1000,"y":0,"width":50,"height":50}],)"
    R"("norv":{"version":1,"ink":[{"id":"s","x":100,"y":300,"points":"","size":4}]}})";

TEST(CanvasLayout, CommitCarriesGroupContents) {
  CJson b = json::parse(kNested);
  auto changed = layout::commit(b, {{"g", {30, 0, 400, 400}}, {"d", {300, 0, 50, 50}}}, false);
  EXPECT_EQ(changed, (Ids{"g", "h", "c", "d", "s"}));
  EXPECT_EQ(rect_of(b, "h").x, 40);
  EXPECT_EQ(rect_of(b, "c").x, 50);
  EXPECT_EQ(rect_of(b, "d").y, 0);  // its own target wins
  EXPECT_EQ(rect_of(b, "o").x, 1000);
  EXPECT_EQ(b.get("norv")->get("ink")->items[0].get("x")->text, "130");

  // Same corner, other size: nothing is carried.
  CJson b2 = json::parse(kNested);
  EXPECT_EQ(layout::commit(b2, {{"g", {0, 0, 500, 500}}}, false), (Ids{"g"}));

  // Of two groups with one rectangle the earlier holds the later, not the reverse.
  for (auto [mover, carried] : {std::pair{"p", true}, std::pair{"q", false}}) {
    CJson t = board_of({card("p", 0, 0, 100, 100, true), card("q", 0, 0, 100, 100, true)});
    auto ids = layout::commit(t, {{mover, {10, 0, 100, 100}}}, false);
    EXPECT_EQ(ids.size(), carried ? 2u : 1u) << mover;
  }
}

TEST(CanvasLayout, CommitRefitsGroupsOnlyWhenAsked) {
  CJson b = json::parse(kNested);
  auto changed = layout::commit(b, {{"c", {40, 40, 50, 50}}}, true);
  // h becomes c's box plus 20 (smaller than before); g then fits h, d and the stroke.
  EXPECT_EQ(changed, (Ids{"g", "h", "c"}));
  Rect h = rect_of(b, "h");
  EXPECT_EQ((std::vector<double>{h.x, h.y, h.width, h.height}), (std::vector<double>{20, 20, 90, 90}));
  Rect g = rect_of(b, "g");
  EXPECT_EQ((std::vector<double>{g.x, g.y, g.width, g.height}), (std::vector<double>{0, 0, 370, 370}));

  CJson b2 = json::parse(kNested);
  EXPECT_EQ(layout::commit(b2, {{"c", {40, 40, 50, 50}}}, false), (Ids{"c"}));
  // A group given a target of its own is not refitted.
  CJson b3 = json::parse(kNested);
  EXPECT_EQ(layout::commit(b3, {{"c", {40, 40, 50, 50}}, {"h", {10, 10, 200, 200}}}, true), (Ids{"g", "c"}));
}

TEST(CanvasLayout, AvoidObstaclesShiftsAlongCrossAxis) {
  layout::Obstacles none;
  std::vector<layout::Target> t{{"a", {0, 0, 100, 100}}};
  layout::avoid_obstacles(t, none, LayoutDirection::Right);
  EXPECT_EQ(t[0].rect.y, 0);

  struct Case {
    Rect obstacle;
    LayoutDirection dir;
    double want_x, want_y;
  } cases[] = {
      // Blocked at 0, clear at +20 (with its margin the obstacle ends at y = 20).
      {{0, -130, 100, 130}, LayoutDirection::Right, 0, 20},
      // Blocked from +60 down to -40: the tries run 0, +20, -20, +40, -40, +60, -60.
      {{0, 60, 100, 100}, LayoutDirection::Right, 0, -60},
      {{-130, 0, 130, 100}, LayoutDirection::Down, 20, 0},
      // Nothing within 5000 is clear: the targets stay.
      {{-20000, -20000, 40000, 40000}, LayoutDirection::Right, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<layout::Target> ts{{"a", {0, 0, 100, 100}}};
    layout::avoid_obstacles(ts, {{c.obstacle}, {}}, c.dir);
    EXPECT_EQ(ts[0].rect.x, c.want_x);
    EXPECT_EQ(ts[0].rect.y, c.want_y);
  }
  // Well inside a large group: no collision; across its border: shifted.
  std::vector<layout::Target> in{{"a", {100, 100, 50, 50}}};
  layout::avoid_obstacles(in, {{}, {{0, 0, 1000, 1000}}}, LayoutDirection::Right);
  EXPECT_EQ(in[0].rect.y, 100);
  std::vector<layout::Target> edge{{"a", {100, 10, 50, 50}}};
  layout::avoid_obstacles(edge, {{}, {{0, 0, 1000, 1000}}}, LayoutDirection::Right);
  EXPECT_EQ(edge[0].rect.y, 30);
}

TEST(CanvasLayout, Tidy) {
  // Cards inside one group: only the group is selected.
  CJson g = board_of({card("g", 100, 100, 300, 300, true), card("a", 120, 120, 50, 50), card("b", 300, 300, 50, 50)});
  std::string before = format::format(g);
  EXPECT_TRUE(layout::tidy(g, std::nullopt, 40).empty());
  EXPECT_EQ(format::format(g), before);

  // Already in the grid: nothing changes.
  CJson done = board_of({card("a", 0, 0, 100, 50), card("b", 140, 0, 60, 80), card("c", 0, 120, 30, 30)});
  EXPECT_TRUE(layout::tidy(done, std::nullopt, 40).empty());

  // Reading order into the grid, anchored at the smallest x and y; a negative gap packs tightly.
  CJson b = board_of({card("c", 500, 500, 30, 30), card("a", 10, 20, 100, 50), card("b", 400, 30, 60, 80)});
  EXPECT_EQ(layout::tidy(b, std::nullopt, -5), (Ids{"c", "b"}));
  EXPECT_EQ(rect_of(b, "b").x, 110);
  EXPECT_EQ(rect_of(b, "b").y, 20);
  EXPECT_EQ(rect_of(b, "c").x, 10);
  EXPECT_EQ(rect_of(b, "c").y, 100);

  EXPECT_TRUE(layout::tidy(b, Ids{}, 40).empty());
  std::string kept = format::format(b);
  EXPECT_THROW(layout::tidy(b, Ids{"a", "zz"}, 40), Error);
  EXPECT_EQ(format::format(b), kept);
}

TEST(CanvasLayout, TreePositions) {
  EXPECT_TRUE(layout::tree({}, {}, 0, LayoutDirection::Right).empty());
  auto absent = layout::tree({{10, 10}, {10, 10}}, {{1}, {}}, 2, LayoutDirection::Right);
  EXPECT_FALSE(absent[0] || absent[1]);

  // root -> a -> b, one per level; c unreachable though it has a child.
  auto chain = layout::tree({{100, 80}, {60, 40}, {50, 20}, {10, 10}}, {{1}, {2}, {}, {0}}, 0, LayoutDirection::Right);
  ASSERT_TRUE(chain[0] && chain[1] && chain[2]);
  EXPECT_EQ(*chain[0], (Pos{0, 0}));
  EXPECT_EQ(*chain[1], (Pos{220, 20}));
  EXPECT_EQ(*chain[2], (Pos{400, 30}));
  EXPECT_FALSE(chain[3]);

  // Two leaves of cross extents 100 and 60 under a root 80 wide, flowing down.
  auto two = layout::tree({{80, 30}, {100, 50}, {60, 50}}, {{1, 2}, {}, {}}, 0, LayoutDirection::Down);
  // Centre lines at -60 and +60 around the root's; the root's box begins at -40.
  EXPECT_EQ(*two[1], (Pos{-70, 150}));
  EXPECT_EQ(*two[2], (Pos{70, 150}));

  // A node claimed by two parents of one level hangs under the first; a cycle changes nothing.
  auto shared = layout::tree({{10, 10}, {10, 10}, {10, 10}, {10, 10}}, {{1, 2}, {3, 0}, {3}, {1}}, 0,
                             LayoutDirection::Down);
  EXPECT_EQ(shared[3]->first, shared[1]->first);
  EXPECT_EQ(shared[3]->second, 260);

  // Deep subtree beside a shallow one: only the shared levels decide the shift.
  auto deep = layout::tree({{10, 10}, {10, 10}, {10, 10}, {10, 100}, {10, 10}}, {{1, 2}, {3}, {}, {4}, {}}, 0,
                           LayoutDirection::Right);
  // Siblings 1 and 2: their level holds boxes 10 high, so centre lines are 50 apart.
  EXPECT_EQ(deep[2]->second - deep[1]->second, 50);
}

TEST(CanvasLayout, LayeredPositions) {
  using E = std::vector<std::pair<size_t, size_t>>;
  std::vector<Size> three(3, {100, 50});
  EXPECT_TRUE(layout::layered({}, {}, LayoutDirection::Right, {}).empty());
  EXPECT_EQ(layout::layered({{30, 30}}, {}, LayoutDirection::Down, {}), (std::vector<Pos>{{0, 0}}));
  EXPECT_EQ(layout::layered(three, E{{0, 1}, {1, 2}}, LayoutDirection::Right, {}),
            (std::vector<Pos>{{0, 0}, {180, 0}, {360, 0}}));
  EXPECT_EQ(layout::layered(three, E{{0, 1}, {1, 2}, {1, 1}, {0, 7}}, LayoutDirection::Down, {}),
            (std::vector<Pos>{{0, 0}, {0, 130}, {0, 260}}));
  EXPECT_EQ(layout::layered({{100, 50}, {100, 50}, {60, 30}}, E{{0, 1}, {0, 2}}, LayoutDirection::Down, {}),
            (std::vector<Pos>{{50, 0}, {0, 130}, {140, 140}}));
  // No edges: one layer in index order, 40 apart, centred in the band.
  EXPECT_EQ(layout::layered({{100, 50}, {60, 30}}, {}, LayoutDirection::Down, {}),
            (std::vector<Pos>{{0, 0}, {140, 10}}));
  // Cycles: a<->b puts b after a; a->b->c->a keeps a, b, c in layers 0, 1, 2; a->c spans two layers.
  auto layers = [&](const E& e) {
    std::vector<double> out;
    for (auto [x, y] : layout::layered(std::vector<Size>(3, {100, 50}), e, LayoutDirection::Right, {}))
      out.push_back(x / 180);
    return out;
  };
  EXPECT_EQ(layers(E{{0, 1}, {1, 0}}), (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(layers(E{{0, 1}, {1, 2}, {2, 0}}), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(layers(E{{0, 1}, {1, 2}, {0, 2}}), (std::vector<double>{0, 1, 2}));
}

TEST(CanvasLayout, LayeredKeepsGroupMembersTogether) {
  using E = std::vector<std::pair<size_t, size_t>>;
  // Layer 0: p0..p3 at positions 0..3. Layer 1: m1 (bary 1), m3 (bary 3) of one group, and x.
  std::vector<Size> sizes(7, {10, 10});
  auto order_of_layer1 = [&](size_t x_parent_a, size_t x_parent_b) {
    E e{{1, 4}, {3, 5}, {x_parent_a, 6}, {x_parent_b, 6}};
    auto pos = layout::layered(sizes, e, LayoutDirection::Down, {std::nullopt, std::nullopt, std::nullopt,
                                                                 std::nullopt, 7, 7});
    std::vector<size_t> nodes{4, 5, 6};
    std::sort(nodes.begin(), nodes.end(), [&](size_t a, size_t b) { return pos[a].first < pos[b].first; });
    return nodes;
  };
  EXPECT_EQ(order_of_layer1(2, 3), (std::vector<size_t>{4, 5, 6}));  // x's barycentre 2.5
  EXPECT_EQ(order_of_layer1(1, 3), (std::vector<size_t>{4, 6, 5}));  // exactly 2: between the members
}

TEST(CanvasLayout, DriverSelectsAndAnchors) {
  // Layered: the block keeps the selection's smallest x and y.
  CJson b = board_of({card("a", 100, 50, 100, 50), card("b", 900, 900, 100, 50), card("g", 5000, 5000, 10, 10, true)},
                     R"({"id":"e","fromNode":"a","toNode":"b"})");
  layout::run(b, layout::LayoutAlgo::Layered, std::nullopt, LayoutDirection::Right, std::nullopt);
  EXPECT_EQ(rect_of(b, "a").x, 100);
  EXPECT_EQ(rect_of(b, "a").y, 50);
  EXPECT_EQ(rect_of(b, "b").x, 280);
  EXPECT_EQ(rect_of(b, "g").x, 5000);  // groups are not laid out without ids

  // One node: nothing to do.
  CJson one = board_of({card("a", 3, 3, 10, 10)});
  EXPECT_TRUE(layout::run(one, layout::LayoutAlgo::Layered, std::nullopt, LayoutDirection::Right, std::nullopt).empty());

  // Tree: the edge's from node is the root whatever the reading order; the root stays.
  CJson t = board_of({card("a", 0, 0, 100, 50), card("b", 500, 300, 100, 50)}, R"({"id":"e","fromNode":"b","toNode":"a"})");
  EXPECT_EQ(layout::run(t, layout::LayoutAlgo::Tree, std::nullopt, LayoutDirection::Right, std::nullopt), (Ids{"a"}));
  EXPECT_EQ(rect_of(t, "b").x, 500);
  EXPECT_EQ(rect_of(t, "a").x, 720);
  EXPECT_EQ(rect_of(t, "a").y, 300);
  // Only the root selected: nothing moves.
  EXPECT_TRUE(layout::run(t, layout::LayoutAlgo::Tree, std::string("a"), LayoutDirection::Right, Ids{}).empty());
  EXPECT_TRUE(layout::run(t, layout::LayoutAlgo::Tree, std::nullopt, LayoutDirection::Right, Ids{}).empty());

  struct Err {
    layout::LayoutAlgo algo;
    std::optional<std::string> root;
    Ids ids;
    std::string message;
  } errs[] = {
      {layout::LayoutAlgo::Tree, std::nullopt, {"a", "zz"}, "invalid layout: no node has id zz"},
      {layout::LayoutAlgo::Tree, std::string("yy"), {"a"}, "invalid layout: no node has id yy"},
      {layout::LayoutAlgo::Grid, std::nullopt, {"zz"}, "invalid tidy: no node has id zz"},
  };
  for (const auto& e : errs) {
    std::string before = format::format(t);
    try {
      layout::run(t, e.algo, e.root, LayoutDirection::Right, e.ids);
      ADD_FAILURE() << e.message;
    } catch (const Error& x) {
      EXPECT_EQ(x.message(), e.message);
    }
    EXPECT_EQ(format::format(t), before);
  }
}

TEST(CanvasLayout, OpsRunTidyAndLayout) {
  CJson b = board_of({card("a", 0, 0, 100, 50), card("b", 900, 0, 100, 50)});
  auto r = ops::apply(b, ops::parse_ops(R"({"op":"tidy","gap":10})"), std::nullopt, 0);
  EXPECT_EQ(r.changed, (Ids{"b"}));
  EXPECT_EQ(rect_of(b, "b").x, 110);
  r = ops::apply(b, ops::parse_ops(R"({"op":"layout","algo":"grid"})"), std::nullopt, 0);
  EXPECT_EQ(rect_of(b, "b").x, 140);
  try {
    ops::apply(b, ops::parse_ops(R"({"op":"layout","algo":"tree","ids":["q"]})"), std::nullopt, 0);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "invalid canvas op 1 (layout): no node has id q");
  }
}

}  // namespace
