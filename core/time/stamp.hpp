// UTC date-time stamps in file and folder names (kept versions, the trash), written from a list of
// items, numbers zero-padded (four digits for the year, two for the rest); "unknown" when the
// time cannot be written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/platform/clock.hpp"

namespace norv::time {

struct StampItem {
  enum Kind : uint8_t { Year, Month, Day, Hour, Minute, Second, Literal };
  Kind kind;
  std::string_view text = {};  // for Literal
};
std::string format_stamp(platform::clock::TimePoint t, std::span<const StampItem> items);
// 20250314T101500Z
std::string version_stamp(platform::clock::TimePoint t);
// 2025-03-14
std::string trash_day(platform::clock::TimePoint t);

}  // namespace norv::time
