// The current local date and time: the program clock shifted by the configured UTC offset.

#include "core/query/plan.hpp"
#include "core/bases/value.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "core/platform/clock.hpp"
#include "core/text/trim.hpp"

namespace norv::bases::value {

namespace {

// Minutes east of UTC, from the one reader of the local offset.
int local_offset_minutes() { return query::plan::local_offset().total_seconds() / 60; }

long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

LocalDateTime now_local() {
  int offset = local_offset_minutes();
  auto since = platform::clock::now().time_since_epoch();
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (since < std::chrono::duration_cast<decltype(since)>(std::chrono::seconds(secs))) --secs;  // floor
  secs += static_cast<long long>(offset) * 60;
  long long days = floor_div(secs, 86400);
  long long rem = secs - days * 86400;
  LocalDateTime out;
  if (days < datefmt::days_from_civil({-9999, 1, 1}) || days > datefmt::days_from_civil({9999, 12, 31}))
    throw std::logic_error("local datetime out of valid range");
  out.date = datefmt::civil_from_days(days);
  out.time.hour = static_cast<int>(rem / 3600);
  out.time.minute = static_cast<int>(rem / 60 % 60);
  out.second = static_cast<int>(rem % 60);
  out.offset_minutes = offset;
  return out;
}

}  // namespace norv::bases::value
