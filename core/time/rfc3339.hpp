// RFC 3339 date-times with their UTC offset ("2026-01-02T03:04:05.25+01:00", "Z" or "z", "T",
// "t" or a space between date and time), read as an instant.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace norv::time {

// Nanoseconds since the Unix epoch, or nullopt for anything that is not such a date-time
// (leap seconds are refused).
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

}  // namespace norv::time
