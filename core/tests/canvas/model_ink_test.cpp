// The board view, element ids and the ink point codec.
#include <gtest/gtest.h>

#include "core/canvas/document/ids.hpp"
#include "core/canvas/document/ink.hpp"
#include "core/canvas/document/json.hpp"
#include "core/canvas/document/model.hpp"
#include "core/error.hpp"

namespace {

using norv::Error;
using namespace norv::canvas;

// Checks three parts of the board document: the view that reads nodes, edges and strokes out of
// JSON, the text form of ink points, and the making of element ids. The view is tested with
// incomplete or odd input, where it skips an element or falls back to a default instead of
// throwing. The ink tests are the opposite: malformed text must throw an error with an exact
// detail. The id test swaps in its own number source and has to put the normal one back before it
// ends.
TEST(CanvasView, ReadsWhatItCanAndSkipsTheRest) {
  CJson b = json::parse(R"({"nodes":[{"x":1},{"id":"a"},{"id":5},{"id":"g","type":"group","x":1,"y":2,"width":3,"height":4}],
    "edges":[{"id":"e","fromNode":"a"},{"id":"f","fromNode":"a","toNode":"g","fromSide":"left","toSide":"up"}],
    "norv":{"ink":[{"id":"s","tool":"pen"},{"id":"h","tool":"highlighter","size":2,"pen":true,"points":"AAA="}]}})");
  CanvasView v(b);
  // The first entry has no id and the third has a number for one, so both are skipped.
  ASSERT_EQ(v.nodes.size(), 2u);
  EXPECT_EQ(v.nodes[0].kind, NodeKind::Other);
  EXPECT_EQ(v.nodes[0].type_text, "");
  EXPECT_EQ(v.nodes[0].rect, (Rect{0, 0, 0, 0}));
  // The index is the position in the board's own array, not in the view, so the kept nodes have 1
  // and 3 rather than 0 and 1.
  EXPECT_EQ(v.nodes[0].index, 1u);
  EXPECT_EQ(v.nodes[1].index, 3u);
  EXPECT_EQ(v.nodes[1].rect, (Rect{1, 2, 3, 4}));
  ASSERT_EQ(v.edges.size(), 1u);
  EXPECT_EQ(v.edges[0].index, 1u);
  EXPECT_EQ(v.edges[0].from_side(), Side::Left);
  // An unknown side such as "up" reads as unset, and the edge is still kept.
  EXPECT_EQ(v.edges[0].to_side(), std::nullopt);
  ASSERT_EQ(v.strokes.size(), 2u);
  // A stroke without a size gets 4, and one without points is still listed.
  EXPECT_EQ(v.strokes[0].size, 4);
  EXPECT_FALSE(v.strokes[0].highlighter);
  EXPECT_TRUE(v.strokes[1].highlighter);
  EXPECT_TRUE(v.strokes[1].pen);
}

TEST(CanvasView, Colours) {
  struct Case {
    // This is raw JSON, quotes included, so the row "3" without inner quotes tests a number, which
    // is refused, while the string "3" is accepted.
    const char* color;
    std::optional<Color> want;
  };
  for (const auto& c : std::vector<Case>{{"\"#FFF\"", Color{std::string("#FFF")}},
                                         {"\"#ffff\"", Color{std::string("#ffff")}},
                                         {"\"#a1b2c3\"", Color{std::string("#a1b2c3")}},
                                         {"\"#A1B2C3D4\"", Color{std::string("#A1B2C3D4")}},
                                         {"\"3\"", Color{3}},
                                         {"\"#ffffff0\"", std::nullopt},
                                         {"\"#12\"", std::nullopt},
                                         {"\"#gg0\"", std::nullopt},
                                         {"\"0\"", std::nullopt},
                                         {"\"7\"", std::nullopt},
                                         {"\"\"", std::nullopt},
                                         {"3", std::nullopt}})
    EXPECT_EQ(model::color_of(json::parse(std::string("{\"color\":") + c.color + "}")), c.want) << c.color;
}

TEST(CanvasView, LegacyNamesStylesStampsAndStart) {
  CJson b = json::parse(R"({"nodes":[{"id":"a","isCollapsed":true},{"id":"b","collapsed":1,"isCollapsed":2,"isStartNode":true}]})");
  CanvasView v(b);
  EXPECT_TRUE((*v.nodes[0].field("collapsed"))->b);
  // When both names are present, the value under "collapsed" wins over "isCollapsed".
  EXPECT_EQ((*v.nodes[1].field("collapsed"))->text, "1");
  EXPECT_EQ(v.start_node(), "b");
  // The id in the metadata is returned without a check that such a node exists; only a value that
  // isn't a string falls back to the flag, as the next check shows.
  EXPECT_EQ(CanvasView(json::parse(R"({"metadata":{"startNode":"x"},"nodes":[]})")).start_node(), "x");
  EXPECT_EQ(CanvasView(json::parse(R"({"metadata":{"startNode":5},"nodes":[{"id":"q","isStartNode":true}]})")).start_node(),
            "q");
  CJson e = json::parse(R"({"styleAttributes":{"path":"solid","arrow":"diamond"}})");
  // The value "solid" reads the same as no style at all.
  EXPECT_EQ(model::style_attr(e, "path"), std::nullopt);
  EXPECT_EQ(model::style_attr(e, "arrow"), "diamond");
  EXPECT_FALSE(model::edit_stamp(json::parse(R"({"norv":{"at":1}})")));
  auto s = model::edit_stamp(json::parse(R"({"norv":{"by":"cli"}})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->by, "cli");
  EXPECT_FALSE(s->at);
}

TEST(InkPoints, EncodingVectors) {
  using P = ink::Point;
  struct Case {
    std::vector<P> points;
    bool pressure;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{{}, false, ""},
                                         {{P{0, 0}}, false, "AAA="},
                                         {{P{1.25, -0.05}}, false, "GgA="},
                                         {{P{0, 0}, P{10, 0}, P{10, -6.4}}, false, "AADIAQAAfw=="},
                                         {{P{0, 0, 1.0}, P{1, 2, 0.5}}, true, "AAD/FCiA"},
                                         {{P{0, 0, 1.7}, P{0, 0, -3}}, true, "AAD/AAAA"}})
    EXPECT_EQ(ink::encode_points(c.points, c.pressure), c.want) << c.want;
  auto pts = ink::decode_points("AAD/FCiA", true);
  // Pressure is kept in one byte, so 0.5 becomes 127.5, rounds to 128 and comes back as 128/255.
  EXPECT_EQ(pts, (std::vector<P>{P{0, 0, 1}, P{1, 2, 128 / 255.0}}));
  EXPECT_TRUE(ink::decode_points("", false).empty());
}

// The text doesn't say whether it holds pressure, so the reader must pass the flag used for
// writing: both "AAD/FCiA" and "AAA=" are valid points in the test above and fail here with the
// flag reversed.
TEST(InkPoints, DecodingFailures) {
  struct Case {
    const char* text;
    bool pressure;
    const char* detail;
  };
  for (auto c : {Case{"AAD/FCiA", false, "the stream ends inside a number"},
                 Case{"AA==", false, "the stream ends inside a number"}, Case{"AAA", false, "Invalid padding"},
                 Case{"AA*=", false, "Invalid symbol 42, offset 2."}, Case{"AAB=", false, "Invalid last symbol 66, offset 2."},
                 Case{"AAAAA", false, "Invalid input length: 5"}, Case{"AAA=", true, "the stream ends before a pressure byte"},
                 Case{"gICAgICAgICAgAE=", false, "a number is longer than 64 bits"},
                 Case{"/v//////////AQACAA==", false, "a coordinate overflows"}}) {
    try {
      ink::decode_points(c.text, c.pressure);
      ADD_FAILURE() << c.text << " decoded";
    } catch (const Error& e) {
      EXPECT_EQ(e.subject(), "ink points") << c.text;
      EXPECT_EQ(e.detail(), c.detail) << c.text;
    }
  }
}

TEST(ElementIds, NewIdsAreFreshHex) {
  // The node whose id is a number adds nothing to the set.
  ids::IdSet used = ids::existing_ids(json::parse(
      R"({"nodes":[{"id":"a"},{"id":1}],"edges":[{"id":"e"}],"norv":{"ink":[{"id":"s"}]}})"));
  EXPECT_EQ(used, (ids::IdSet{"a", "e", "s"}));
  static int calls = 0;
  // The first two draws give an id that is already taken, so new_id has to draw a third time to
  // get 0xbeef.
  ids::testing::set_source([]() -> uint64_t { return ++calls < 3 ? 0xc0ffee : 0xbeef; });
  std::string id = ids::new_id({"0000000000c0ffee"});
  // Restores the normal source; otherwise the last id below would come from the lambda too.
  ids::testing::set_source(nullptr);
  EXPECT_EQ(id, "000000000000beef");
  std::string r = ids::new_id({});
  EXPECT_EQ(r.size(), 16u);
  EXPECT_EQ(r.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
