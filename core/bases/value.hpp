// Date and time values of the bases code that the vault core needs: the current date and time at
// the local offset (NORV_TZ_OFFSET_MINUTES, never the system zone), read from the program clock.
#pragma once

#include "core/datefmt.hpp"

namespace norv::bases::value {

struct LocalDateTime {
  datefmt::Date date;
  datefmt::TimeOfDay time;
  int second = 0;
  int offset_minutes = 0;  // east of UTC
};

// Now at the local offset; std::logic_error when the date falls outside -9999..9999.
LocalDateTime now_local();

}  // namespace norv::bases::value
