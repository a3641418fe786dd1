// The small geometry helpers the edit operations share with the layouts: node and stroke boxes,
// writing a node's rectangle, and committing a set of target rectangles (groups carry what lies
// inside them).
#pragma once

#include <string>
#include <vector>

#include "core/canvas/json.hpp"
#include "core/canvas/model.hpp"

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

std::vector<NodeBox> node_boxes(const CJson& board);
std::vector<StrokeBox> stroke_boxes(const CJson& board);
// Writes x, y, width and height as integers; true when anything changed.
bool set_rect(CJson& node, const Rect& r);
// Writes the targets; returns the changed ids, nodes in "nodes" order, then strokes in ink order.
std::vector<std::string> commit(CJson& board, const std::vector<Target>& targets, bool flag);

// A number as integer digits: rounded half away from zero, saturating, not-a-number as 0.
CJson int_number(double v);
// Sets `key` to `value` unless it already holds an equal value; true when it changed.
bool set_if_different(CJson& obj, std::string_view key, CJson value);

}  // namespace norv::canvas::layout
