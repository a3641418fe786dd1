// Calendar dates of notes: splitting a date or date-time text into the local day and time of
// day, at the vault's local UTC offset (NORV_TZ_OFFSET_MINUTES, else UTC).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norv::dates {

struct DayTime {
  std::string day;                // YYYY-MM-DD
  std::optional<std::string> at;  // HH:MM, only when the text carries a time
  bool operator==(const DayTime&) const = default;
};

// Nothing when the text is not a date or date-time.
std::optional<DayTime> split_day_time(std::string_view text);

}  // namespace norv::dates
