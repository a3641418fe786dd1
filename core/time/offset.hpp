// The local UTC offset and the local now. Every local date of the program is taken at
// NORV_TZ_OFFSET_MINUTES when it is set and valid, else at UTC; the system time zone never counts.
#pragma once

#include <cstdint>

#include "core/time/civil.hpp"

namespace norv::time {

struct UtcOffset {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int32_t total_seconds() const { return hours * 3600 + minutes * 60 + seconds; }
  bool operator==(const UtcOffset&) const = default;
};

// NORV_TZ_OFFSET_MINUTES when it holds a whole number from -720 to 840 (blanks around it
// allowed), else UTC.
UtcOffset local_offset();
// The same in minutes east of UTC.
int local_offset_minutes();

struct LocalDateTime {
  Date date;
  TimeOfDay time;
  int second = 0;
  int offset_minutes = 0;  // east of UTC
};

// The program clock read at `offset`, the seconds floored.
LocalDateTime now_at(const UtcOffset& offset);
// Now at the local offset; std::logic_error when the date falls outside -9999..9999.
LocalDateTime now_local();

}  // namespace norv::time
