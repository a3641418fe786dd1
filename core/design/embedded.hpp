// The design files compiled into the program (tokens.css, components.css), looked up by name.
// One copy serves board drawings and published sites alike.
#pragma once

#include <optional>
#include <string_view>

namespace norv::design {

std::optional<std::string_view> design_file(std::string_view name);

}  // namespace norv::design
