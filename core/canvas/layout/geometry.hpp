// Ordering and path helpers the layouts and the static export share: edge end pairs, the order
// of a node's outgoing links, barycentres for layered layouts, and closed SVG path data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/canvas/document/model.hpp"

namespace norv::canvas {

namespace geometry {
struct Point {
  double x = 0, y = 0;
};
// x, a space and y, each rounded half up to two decimals, shortest text, "0" for zero or non-finite.
void push_pt(std::string& out, Point p);
// Each letter and its point, then "Z".
void closed_path(std::string& out, const std::vector<std::pair<char, Point>>& segments);
}  // namespace geometry

namespace layout {
// (from, to) node numbers of the edges whose two ends are in the map, in edge order.
std::vector<std::pair<size_t, size_t>> edge_pairs(const std::vector<EdgeView>& edges,
                                                  const std::unordered_map<std::string_view, size_t>& numbers);

struct BarycenterTables {
  const std::vector<std::optional<size_t>>& key_of;                       // per node number
  const std::unordered_map<size_t, std::pair<double, uint64_t>>& sums;    // key -> (sum, count)
  const std::unordered_map<size_t, double>& position;                    // node number -> position
};
double barycenter(size_t node, const BarycenterTables& t);
bool barycenter_cmp(size_t i, size_t j, const BarycenterTables& t, const std::vector<double>& tie);
}  // namespace layout

namespace linear {
struct Outgoing {
  std::optional<std::string> label;  // none for a missing, non-string or empty label
  size_t target = 0;
};
bool outgoing_cmp(const Outgoing& a, const Outgoing& b, const std::vector<uint64_t>& ranks);
}  // namespace linear

}  // namespace norv::canvas

namespace norv::canvas::geometry {

enum class PathMethod { Bezier, Direct, Square, AStar };
enum class ArrowShape { Triangle, TriangleOutline, ThinTriangle, HalvedTriangle, Diamond, DiamondOutline, Circle,
                        CircleOutline, Blunt };
ArrowShape parse_arrow_shape(const std::optional<std::string>& text);

struct Arrowhead {
  std::string path;
  bool filled = true;
};
struct EdgeGeometry {
  std::string path;
  std::optional<Arrowhead> start_arrow, end_arrow;
  Point start_anchor, end_anchor;
  Side start_side = Side::Right, end_side = Side::Left;
  Point label;
  Rect bounds;
};

EdgeGeometry edge_geometry(const EdgeView& edge, const Rect& from, const Rect& to);
std::pair<Side, Side> sides(const EdgeView& edge, const Rect& from, const Rect& to);
EdgeGeometry geometry(const Rect& from, const Rect& to, Side s0, Side s1, bool start_arrow, bool end_arrow,
                      PathMethod method, ArrowShape shape);
// A head of length 10 with its tip at `tip`, pointing along the unit direction `u`.
Arrowhead arrowhead(ArrowShape shape, Point tip, Point u);

}  // namespace norv::canvas::geometry
