// Day arguments shared by the daily and calendar commands: a date, a word such as "today", or a
// signed number of days from today.
#pragma once

#include <string_view>

#include "core/datefmt.hpp"

namespace norv::cli::commands {

// YYYY-MM-DD, today, yesterday, tomorrow (any case) or ±N days (|N| ≤ 36525); digits are always
// an offset. Error::Invalid("date", ...) otherwise.
datefmt::Date resolve_day(std::string_view text, const datefmt::Date& today);

// The date part of now at the local offset.
datefmt::Date today_local();

}  // namespace norv::cli::commands
