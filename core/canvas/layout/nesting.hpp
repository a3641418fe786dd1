// Which group holds each node, for a whole board at once. A board may hold hundreds of thousands
// of nodes and groups nested tens of thousands deep, so containment is found through a spatial
// tree whose nodes are taken out as they are placed, never by testing every pair.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/canvas/document/model.hpp"

namespace norv::canvas::layout {

struct HolderRules {
  // A group never holds a rect of its own id (with repeated ids, nor of another node's).
  const std::vector<std::string_view>* ids = nullptr;
  // A group holds another group only when it comes later in the order (and never itself).
  bool later_groups_only = false;
};

// For each rect, the first group of `groups` (positions in `rects`, in the order they are to be
// tried) whose rect holds it, borders included, within the rules; none when no group does. A
// rect with a coordinate or far edge that is not a number is held by none and holds none.
std::vector<std::optional<size_t>> first_holders(const std::vector<Rect>& rects, const std::vector<size_t>& groups,
                                                 const HolderRules& rules);

}  // namespace norv::canvas::layout
