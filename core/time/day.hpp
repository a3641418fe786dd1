// Reading the days and moments that notes, users and agents write: ISO days, the day words and
// offsets of the day arguments, date-time texts split into the local day and time of day, and
// date-time texts as instants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time/civil.hpp"

namespace norv::time {

// The YYYY-MM-DD day in `text` (trimmed); Error::Invalid on `label` otherwise.
Date parse_iso(std::string_view text, std::string_view label);

// YYYY-MM-DD, today, yesterday, tomorrow (any case) or ±N days (|N| ≤ 36525); digits are always
// an offset. Error::Invalid("date", ...) otherwise.
Date resolve_day(std::string_view text, const Date& today);

// The date part of now at the local offset.
Date today_local();

struct DayTime {
  std::string day;                // YYYY-MM-DD
  std::optional<std::string> at;  // HH:MM, only when the text carries a time
  bool operator==(const DayTime&) const = default;
};

// A date or date-time text split into the day and time at the local offset; nothing when the
// text is not a date or date-time.
std::optional<DayTime> split_day_time(std::string_view text);

// A date or date-time text (already trimmed) as milliseconds since 1970 (UTC); a text without
// its own zone is read at `offset_minutes`.
std::optional<int64_t> moment_ms(std::string_view text, int offset_minutes);

}  // namespace norv::time
