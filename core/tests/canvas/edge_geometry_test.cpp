// Edge geometry: sides from the stored keys or the centres, bezier, direct and orthogonal paths,
// arrowheads and label points, in the path-data number form.
#include <gtest/gtest.h>

#include "core/canvas/document/json.hpp"
#include "core/canvas/document/model.hpp"
#include "core/canvas/layout/geometry.hpp"

namespace {

using namespace norv::canvas;

// edge_members is spliced in after toNode, so it must be empty or begin with a comma. The node
// list stays empty because the rectangles are passed in directly. doc is static, so it outlives
// the call and is overwritten by the next one.
geometry::EdgeGeometry geo(const std::string& edge_members, Rect a = {0, 0, 100, 50}, Rect b = {300, 0, 100, 50}) {
  static CJson doc;
  doc = json::parse(R"({"nodes":[],"edges":[{"id":"e","fromNode":"a","toNode":"b")" + edge_members + "}]}");
  CanvasView view(doc);
  return geometry::edge_geometry(view.edges.at(0), a, b);
}

TEST(CanvasEdgeGeometry, PathsAndArrowheads) {
  struct Case {
    // Values are matched by exact case: "None" does not switch the end arrow off, "Diamond" falls
    // back to the triangle, and "Top" is ignored in favour of the centres.
    std::string members;
    Rect to;
    // In the first case the anchors are (100,25) and (300,25), and the curve stops at 290 to leave
    // 10 for the arrowhead. Its control points lie 100 out from each end. Anchor gaps of 60 and
    // 450 give 70 and 150 instead, which fits half the gap held between 70 and 150. An empty arrow
    // string means that no arrowhead is expected.
    std::string path, end_arrow, start_arrow;
  } cases[] = {
      {"", {300, 0, 100, 50}, "M100 25C200 25 190 25 290 25", "M300 25L290 30L290 20Z", ""},
      {R"(,"toEnd":"none","fromEnd":"arrow")", {300, 0, 100, 50}, "M110 25C210 25 200 25 300 25", "",
       "M100 25L110 20L110 30Z"},
      {R"(,"fromEnd":"yes","toEnd":"None")", {160, 0, 100, 50}, "M100 25C170 25 80 25 150 25", "M160 25L150 30L150 20Z", ""},
      {R"(,"styleAttributes":{"pathfindingMethod":"direct","arrow":"circle"})", {300, 0, 100, 50}, "M100 25L290 25",
       "M300 25A5 5 0 1 0 290 25A5 5 0 1 0 300 25Z", ""},
      {R"(,"styleAttributes":{"pathfindingMethod":"square","arrow":"Diamond"})", {300, 0, 100, 50}, "M100 25L290 25",
       "M300 25L290 30L290 20Z", ""},
      {R"(,"styleAttributes":{"pathfindingMethod":"square","arrow":"blunt"})", {300, 100, 100, 50},
       "M100 25L192 25Q200 25 200 33L200 117Q200 125 208 125L290 125", "M290 130L290 120", ""},
      {R"(,"styleAttributes":{"arrow":"diamond"},"fromSide":"top","fromFloating":true,"toSide":"Top")", {300, 0, 100, 50},
       "M100 25C200 25 190 25 290 25", "M300 25L295 29L290 25L295 21Z", ""},
      {R"(,"fromSide":"bottom","toSide":"top","styleAttributes":{"arrow":"thin-triangle"})", {0, 500, 100, 50},
       "M50 50C50 200 50 340 50 490", "M45 490L50 500L55 490", ""},
  };
  for (const auto& c : cases) {
    auto g = geo(c.members, {0, 0, 100, 50}, c.to);
    EXPECT_EQ(g.path, c.path) << c.members;
    // An absent arrowhead is compared as an empty string, so the optional is never dereferenced
    // when empty.
    EXPECT_EQ(g.end_arrow ? g.end_arrow->path : "", c.end_arrow) << c.members;
    EXPECT_EQ(g.start_arrow ? g.start_arrow->path : "", c.start_arrow) << c.members;
  }
}

TEST(CanvasEdgeGeometry, LabelPointsAndBounds) {
  auto direct = geo(R"(,"styleAttributes":{"pathfindingMethod":"direct"})");
  // The label is the middle of the drawn line from 100 to 290, which ends at the arrowhead's base,
  // and not the middle of the two anchors, which would be 200.
  EXPECT_EQ(direct.label.x, 195);
  EXPECT_EQ(direct.label.y, 25);
  auto bez = geo("");
  // These are the cubic bezier weights at its midpoint: 12.5 + 75 + 71.25 + 36.25 = 195.
  EXPECT_EQ(bez.label.x, 0.125 * 100 + 0.375 * 200 + 0.375 * 190 + 0.125 * 290);
  EXPECT_EQ(bez.bounds.x, 90);
  EXPECT_EQ(bez.bounds.width, 220);  // anchors 100 and 300, grown by 10 each side
  // Both anchors have y = 25, so the height is only the margin of 10 above and below.
  EXPECT_EQ(bez.bounds.height, 20);
  // A corner between segments 6 long gets radius 3; the label sits halfway along the route.
  auto sq = geometry::geometry({0, 0, 10, 10}, {100, 6, 10, 10}, Side::Right, Side::Left, false, false,
                               geometry::PathMethod::Square, geometry::ArrowShape::Triangle);
  // The turn lies at x = 55, midway between 10 and 100. The two corners use up the whole vertical
  // part from 5 to 11 and meet at y = 8, so the line between them has no length. With both arrows
  // off, the ends stay on the anchors.
  EXPECT_EQ(sq.path, "M10 5L52 5Q55 5 55 8L55 8Q55 11 58 11L100 11");
  // The route is 45 + 6 + 45 = 96 long, so its halfway point at 48 lies 3 down the vertical part,
  // at (55, 8).
  EXPECT_EQ(sq.label.x, 55);
  EXPECT_EQ(sq.label.y, 8);
}

}  // namespace
