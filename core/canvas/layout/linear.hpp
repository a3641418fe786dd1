// A board read as one Markdown text: from the start node along the arrows, group members under
// their group's heading, the rest in reading order.
#pragma once

#include <string>

#include "core/canvas/document/json.hpp"

namespace norv::canvas::linear {

std::string to_markdown(const CJson& board);

}  // namespace norv::canvas::linear
