// Ordering and path helpers shared by the layouts and the static export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/canvas/document/json.hpp"
#include "core/canvas/layout/geometry.hpp"

namespace {

using namespace norv::canvas;

TEST(CanvasGeometry, ClosedPathAndPoints) {
  std::string out;
  geometry::closed_path(out, {{'M', {0, 0}}, {'L', {10, 5}}, {'L', {0, 10}}});
  EXPECT_EQ(out, "M0 0L10 5L0 10Z");
  out.clear();
  // Coordinates are rounded to two decimals: 1.006 gives 1.01, and -0.001 gives 0 with no minus
  // sign. NAN is written as 0, and no separator goes between points, so 0 and 2.5 meet as 02.5.
  geometry::push_pt(out, {1.006, -0.001});
  geometry::push_pt(out, {2.5, NAN});
  EXPECT_EQ(out, "1.01 02.5 0");
}

TEST(CanvasGeometry, OutgoingOrder) {
  using linear::Outgoing;
  std::vector<Outgoing> items = {{std::nullopt, 0}, {"b", 1}, {"A", 2}, {"a", 3}};
  // With equal ranks the text decides the order: A, a, b, and the item without text comes last.
  // The second field of each item serves to read the order back.
  std::vector<uint64_t> ranks = {0, 0, 0, 0};
  std::stable_sort(items.begin(), items.end(),
                   [&](const Outgoing& x, const Outgoing& y) { return linear::outgoing_cmp(x, y, ranks); });
  std::vector<size_t> order;
  for (const auto& i : items) order.push_back(i.target);
  EXPECT_EQ(order, (std::vector<size_t>{2, 3, 1, 0}));
}

TEST(CanvasGeometry, EdgePairsSkipUnknownEnds) {
  // Node z has no number, so edge 2 is dropped, while edge 3 from b to itself stays as {1, 1}.
  CJson b = json::parse(R"({"edges":[{"id":"1","fromNode":"a","toNode":"b"},{"id":"2","fromNode":"a","toNode":"z"},
                                     {"id":"3","fromNode":"b","toNode":"b"}]})");
  CanvasView v(b);
  std::unordered_map<std::string_view, size_t> numbers = {{"a", 0}, {"b", 1}};
  EXPECT_EQ(layout::edge_pairs(v.edges, numbers), (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 1}}));
  EXPECT_TRUE(layout::edge_pairs(v.edges, {}).empty());
}

TEST(CanvasGeometry, BarycentreOrderUsesTotalOrder) {
  std::vector<std::optional<size_t>> key_of = {0, std::nullopt, std::nullopt};
  // Item 0 has key 0, so its barycentre is 3.0 / 2 = 1.5. Item 1 has no key and falls back to its
  // position, which makes the two tie at 1.5.
  std::unordered_map<size_t, std::pair<double, uint64_t>> sums = {{0, {3.0, 2}}};
  std::unordered_map<size_t, double> pos = {{0, 9}, {1, 1.5}, {2, -0.0}};
  layout::BarycenterTables t{key_of, sums, pos};
  EXPECT_EQ(layout::barycenter(0, t), 1.5);
  EXPECT_EQ(layout::barycenter(1, t), 1.5);
  std::vector<double> tie = {0, 0, 0};
  EXPECT_FALSE(layout::barycenter_cmp(0, 1, t, tie));  // equal barycentres, then positions 9 and 1.5
  EXPECT_TRUE(layout::barycenter_cmp(1, 0, t, tie));
  pos[1] = 0.0;
  EXPECT_TRUE(layout::barycenter_cmp(2, 1, layout::BarycenterTables{key_of, sums, pos}, tie));  // -0 before +0
}

}  // namespace
