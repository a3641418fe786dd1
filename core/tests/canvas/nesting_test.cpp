// Which group holds each node: the spatial search against the one-node scan on random boards
// (repeated ids, equal rects, infinite and not-a-number edges), and boards nested a hundred
// thousand deep through the readers that walk the nesting.
#include <gtest/gtest.h>

#include <cmath>
#include <compare>
#include <random>
#include <string>
#include <vector>

#include "core/canvas/document/ids.hpp"
#include "core/canvas/document/json.hpp"
#include "core/canvas/edit/mermaid.hpp"
#include "core/canvas/edit/outline.hpp"
#include "core/canvas/layout/linear.hpp"
#include "core/canvas/layout/nesting.hpp"

namespace {

using namespace norv::canvas;

// A random board: few distinct coordinates so that rects coincide and nest often.
CJson random_board(std::mt19937& rng, size_t n) {
  static const char* kCoords[] = {"0", "10", "20", "30", "-10", "1e999", "-1e999", "5", "40", "-0"};
  static const char* kSizes[] = {"0", "10", "20", "40", "60", "-10", "1e999", "-1e999", "100", "30"};
  auto pick = [&](auto& list) { return std::string(list[rng() % 10]); };
  std::vector<CJson> nodes;
  for (size_t i = 0; i < n; ++i) {
    CJson node = CJson::object();
    // One id in four repeats an earlier one.
    std::string id = rng() % 4 == 0 && i > 0 ? "n" + std::to_string(rng() % i) : "n" + std::to_string(i);
    node.set("id", CJson::string(id));
    node.set("type", CJson::string(rng() % 2 ? "group" : "text"));
    node.set("x", CJson::number(pick(kCoords)));
    node.set("y", CJson::number(pick(kCoords)));
    node.set("width", CJson::number(pick(kSizes)));
    node.set("height", CJson::number(pick(kSizes)));
    nodes.push_back(std::move(node));
  }
  return CJson::object({{"nodes", CJson::array(std::move(nodes))}});
}

bool held(const Rect& o, const Rect& r) {
  return o.x <= r.x && o.y <= r.y && r.x + r.width <= o.x + o.width && r.y + r.height <= o.y + o.height;
}

TEST(CanvasNesting, AgreesWithTheOneNodeScanOnRandomBoards) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    CJson board = random_board(rng, 1 + rng() % 60);
    CanvasView view(board);
    auto all = innermost_groups(view.nodes);
    ASSERT_EQ(all.size(), view.nodes.size());
    for (size_t i = 0; i < view.nodes.size(); ++i) {
      auto one = innermost_group(view.nodes, view.nodes[i]);
      std::optional<std::string> got;
      if (all[i]) got = std::string(view.nodes[*all[i]].id);
      EXPECT_EQ(got, one) << "seed " << seed << " node " << i;
    }
  }
}

// The rule the Markdown reading uses: a group sits only in a group later in the order.
TEST(CanvasNesting, LaterGroupsOnlyAgreesWithAPairScan) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    CJson board = random_board(rng, 1 + rng() % 60);
    CanvasView view(board);
    std::vector<Rect> rects;
    std::vector<size_t> groups;
    for (size_t i = 0; i < view.nodes.size(); ++i) {
      rects.push_back(view.nodes[i].rect);
      if (view.nodes[i].kind == NodeKind::Group) groups.push_back(i);
    }
    std::shuffle(groups.begin(), groups.end(), rng);
    auto got = layout::first_holders(rects, groups, {nullptr, true});
    for (size_t i = 0; i < rects.size(); ++i) {
      std::optional<size_t> want;
      size_t mine = std::find(groups.begin(), groups.end(), i) - groups.begin();
      for (size_t r = 0; r < groups.size() && !want; ++r)
        if (held(rects[groups[r]], rects[i]) && (mine == groups.size() || mine < r)) want = groups[r];
      EXPECT_EQ(got[i], want) << "seed " << seed << " node " << i;
    }
  }
}

// Groups nested 100,000 deep, each inside the one before, and a card in the innermost; with
// `one_id`, every group has the id "g".
std::string deep_board(size_t depth, bool one_id = false) {
  std::string t = R"({"nodes":[)";
  for (size_t i = 0; i < depth; ++i) {
    size_t w = 4 * (depth - i) + 100;
    t += R"({"id":"g)" + (one_id ? std::string() : std::to_string(i)) + R"(","type":"group","label":"L)" + std::to_string(i) + R"(","x":)" +
         std::to_string(2 * i) + R"(,"y":)" + std::to_string(2 * i) + R"(,"width":)" + std::to_string(w) +
         R"(,"height":)" + std::to_string(w) + "},";
  }
  std::string at = std::to_string(2 * depth + 10);
  t += R"({"id":"c","type":"text","text":"inner","x":)" + at + R"(,"y":)" + at + R"(,"width":50,"height":50}]})";
  return t;
}

TEST(CanvasNesting, HundredThousandLevels) {
  const size_t depth = 100000;
  CJson board = json::parse(deep_board(depth));
  CanvasView view(board);
  auto holders = innermost_groups(view.nodes);
  ASSERT_EQ(holders.size(), depth + 1);
  EXPECT_FALSE(holders[0]);
  for (size_t i = 1; i <= depth; ++i) ASSERT_EQ(holders[i], i - 1) << i;

  // With one id for every group no group holds another, and the card sits in the innermost;
  // a part of the tree holding only a group's own id is passed over at once.
  CJson one_id = json::parse(deep_board(depth, true));
  CanvasView one_view(one_id);
  auto one_holders = innermost_groups(one_view.nodes);
  size_t held_groups = 0;
  for (size_t i = 0; i < depth; ++i) held_groups += one_holders[i].has_value();
  EXPECT_EQ(held_groups, 0u);
  EXPECT_EQ(one_holders[depth], depth - 1);

  // The Markdown reading puts every group's heading before what it holds.
  std::string md = linear::to_markdown(board);
  EXPECT_TRUE(md.starts_with("## L0\n\n## L1\n\n")) << md.substr(0, 100);
  EXPECT_TRUE(md.ends_with("## L99999\n\ninner\n")) << md.substr(md.size() - 100);
}

TEST(CanvasNesting, FlowchartOfHundredThousandNestedSubgraphs) {
  const size_t depth = 100000;
  std::string src = "flowchart TD\n";
  for (size_t i = 0; i < depth; ++i) src += "subgraph s" + std::to_string(i) + "\n";
  src += "a --> b\n";
  for (size_t i = 0; i < depth; ++i) src += "end\n";
  auto chart = mermaid::parse(src);
  ASSERT_EQ(chart.groups.size(), depth);
  ids::IdSet used;
  auto built = mermaid::build(chart, used);
  ASSERT_EQ(built.nodes.size(), depth + 2);
  // Outermost first, each subgraph's box around the next one's.
  for (size_t k = 1; k < depth; k += 9999) {
    auto outer = CanvasView(CJson::object({{"nodes", CJson::array({built.nodes[k - 1], built.nodes[k]})}}));
    ASSERT_EQ(outer.nodes.size(), 2u);
    EXPECT_TRUE(held(outer.nodes[0].rect, outer.nodes[1].rect)) << k;
    EXPECT_GT(outer.nodes[0].rect.width, outer.nodes[1].rect.width) << k;
  }
}

}  // namespace
