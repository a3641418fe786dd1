// The geometry the edit operations share with the automatic layouts: node and stroke boxes,
// group containment, keeping a moved block clear of the rest, committing target rectangles
// (groups carry what lies inside them and may be refitted), and the placement algorithms.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/canvas/document/json.hpp"
#include "core/canvas/document/model.hpp"
#include "core/canvas/layout/algo.hpp"

namespace norv::canvas::layout {

struct NodeBox {
  std::string id;
  size_t index = 0;  // position in "nodes"
  Rect rect;
  bool group = false;
};
struct StrokeBox {
  std::string id;
  size_t index = 0;  // position in the ink array
  double x = 0, y = 0;
  Rect rect;
};
struct Target {
  std::string id;
  Rect rect;
};

using ops::LayoutAlgo;
using ops::LayoutDirection;
using Size = std::pair<double, double>;  // width, height
using Pos = std::pair<double, double>;   // x, y

std::vector<NodeBox> node_boxes(const CJson& board);
std::vector<StrokeBox> stroke_boxes(const CJson& board);
// Whether the group `outer` holds `inner`: inside it, borders included; of two groups the
// smaller one (or, at equal areas, the later one) is the one held.
bool contains(const NodeBox& outer, const NodeBox& inner);

struct Obstacles {
  std::vector<Rect> nodes, groups;
};
// What a block made of the boxes at `moving` (positions in `boxes`) must keep clear of.
Obstacles obstacles(const std::vector<NodeBox>& boxes, const std::vector<size_t>& moving);
// Shifts all targets together along the cross axis, by the first multiple of 20 (0, +20, -20,
// ... up to 5000 each way) that clears every obstacle; leaves them when none does.
void avoid_obstacles(std::vector<Target>& targets, const Obstacles& obs, LayoutDirection dir);

// Writes `v` under `key` as an integer unless the stored number already equals it.
bool set_number(CJson& obj, std::string_view key, double v);
// Writes x, y, width and height as integers; true when anything changed.
bool set_rect(CJson& node, const Rect& r);
// Writes the targets; moved groups carry their contents, and with `fit_groups` a group whose
// members moved is refitted around them. Returns the changed ids, nodes in "nodes" order, then
// strokes in ink order.
std::vector<std::string> commit(CJson& board, const std::vector<Target>& targets, bool fit_groups);

// Indices 0..n-1 of `rects` in reading order: rows top to bottom, left to right in a row.
std::vector<size_t> reading_order(const std::vector<Rect>& rects);
// Top-left corners of the cells of a near-square grid, filled row by row.
std::vector<Pos> grid(const std::vector<Size>& sizes, double gap);
// Box positions of the ids in request order, each once; Error::Invalid {what, "no node has id X"}.
std::vector<size_t> resolve_ids(const std::vector<NodeBox>& boxes, const std::vector<std::string>& ids,
                                std::string_view what);
// Rearranges nodes (the top-level ones when `ids` is absent) into a grid in reading order.
std::vector<std::string> tidy(CJson& board, const std::optional<std::vector<std::string>>& ids, double gap);

// Offsets from the root's top-left corner of the nodes a tidy tree reaches from `root`.
std::vector<std::optional<Pos>> tree(const std::vector<Size>& sizes, const std::vector<std::vector<size_t>>& children,
                                     size_t root, LayoutDirection dir);
// Layered (flow chart) positions, smallest x and y at 0; `groups` holds optional keys per node
// that keep the members of one group together within a layer.
std::vector<Pos> layered(const std::vector<Size>& sizes, const std::vector<std::pair<size_t, size_t>>& edges,
                         LayoutDirection dir, const std::vector<std::optional<size_t>>& groups);

// The automatic layout of a board; returns the changed ids. The board is unchanged on error.
std::vector<std::string> run(CJson& board, LayoutAlgo algo, const std::optional<std::string>& root,
                             LayoutDirection dir, const std::optional<std::vector<std::string>>& ids);

// Orders by the total order of 64-bit floats.
bool total_less(double a, double b);

// A number as integer digits: rounded half away from zero, saturating, not-a-number as 0.
CJson int_number(double v);

}  // namespace norv::canvas::layout
