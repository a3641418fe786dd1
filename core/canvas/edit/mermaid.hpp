// The subset of mermaid flowcharts a board can be built from: node ids, nine bracket shapes,
// `&` lists, chained links with labels, and subgraphs. Statements outside it are counted, not
// refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::canvas::mermaid {

enum class FlowDir { TB, BT, LR, RL };

struct FRef {
  bool group = false;  // an index into groups, else into nodes
  size_t index = 0;
  bool operator==(const FRef&) const = default;
};
struct FNode {
  std::optional<size_t> group;
  std::string id, label;
  std::optional<std::string> shape;
  bool defined = false;
};
struct FEdge {
  FRef from, to;
  std::optional<std::string> label;
  bool dotted = false, start_arrow = false, end_arrow = false;
};
struct FGroup {
  std::optional<size_t> parent;
  std::string id, label;
};
struct Flowchart {
  std::vector<FNode> nodes;
  std::vector<FEdge> edges;
  std::vector<FGroup> groups;
  uint64_t skipped = 0;
  FlowDir direction = FlowDir::TB;
};

// The flowchart, or Error::other with one of three messages (empty source, not a flowchart,
// unknown direction).
Flowchart parse(std::string_view source);

}  // namespace norv::canvas::mermaid

#include "core/canvas/document/ids.hpp"
#include "core/canvas/document/json.hpp"

namespace norv::canvas::mermaid {

struct Built {
  std::vector<CJson> nodes, edges;  // groups first, then text nodes; top-left of the drawing at (0, 0)
};
// Board elements of a flowchart, laid out in its direction. New ids are drawn against `used`,
// which takes each of them in.
Built build(const Flowchart& chart, ids::IdSet& used);

}  // namespace norv::canvas::mermaid
