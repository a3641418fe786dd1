// The pieces of the canvas command's export that other front ends and tests reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/output/text.hpp"

namespace norv {
class Vault;
}

namespace norv::cli::commands {

struct SvgAttr {
  double value = 0;
  size_t start = 0, end = 0;  // the value's bytes in the text
};
// The first ` name="..."` of the text read as a number, or none.
std::optional<SvgAttr> svg_attr_number(std::string_view text, std::string_view name);
// A picture side in pixels after scaling: rounded, at least 1, saturating.
uint32_t pixel_size(double v, double scale);

// The standalone SVG of a board, its links made from the prefix.
std::string canvas_svg(Vault& vault, const std::string& board_path, std::string_view board_text,
                       const output::RootPrefix& prefix);

}  // namespace norv::cli::commands
