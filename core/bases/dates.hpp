// Duration texts ("3d", "2 weeks", "PT1H30M"), spans from float seconds, and date formatting with
// a pattern of tokens (YYYY-MM-DD, dddd, Do, W, GGGG, ...). Fixed English names, no locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bases/datetime.hpp"

namespace norv::bases {

std::optional<Span> parse_duration(std::string_view text);
// Nothing when the seconds are not finite or do not fit 64 bits.
std::optional<Span> duration_from_seconds(double seconds);
std::string format_pattern(const DateTime& d, std::string_view pattern);

}  // namespace norv::bases
