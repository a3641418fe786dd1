// The date-times and spans that Date and Duration values carry: reading date texts, the local
// now, display texts, calendar shifts by months and exact span arithmetic. Calendar days come
// from core/time; this module adds times of day, nanoseconds and offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norv::bases {

// A local wall-clock reading at a UTC offset; the instant is the reading minus the offset.
struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanos = 0;
  int32_t offset_seconds = 0;  // east of UTC
  bool operator==(const DateTime&) const = default;
};

// Months are calendar units; seconds and nanos are exact time of one sign.
struct Span {
  int32_t months = 0;
  int64_t seconds = 0;
  int32_t nanos = 0;
  bool operator==(const Span&) const = default;
  std::optional<Span> checked_add(const Span& o) const;
  std::optional<Span> checked_sub(const Span& o) const;
  bool is_zero() const { return months == 0 && seconds == 0 && nanos == 0; }
};

// Length with a month as 30 days; 128-bit so no span overflows.
__int128 span_millis(const Span& s);

// Seconds since 1970-01-01T00:00:00Z of the instant, and the nanoseconds within it.
struct Instant {
  int64_t seconds = 0;
  int32_t nanos = 0;  // 0..999,999,999
  auto operator<=>(const Instant&) const = default;
};
Instant instant_of(const DateTime& d);
// The instant as a reading at `offset_seconds`; nothing outside years -9999..9999.
std::optional<DateTime> at_offset(const Instant& t, int32_t offset_seconds);
// Milliseconds since 1970 UTC, truncated toward zero.
int64_t epoch_millis(const DateTime& d);
int compare_instants(const DateTime& a, const DateTime& b);

// A date or date-time text as a reading at `offset_seconds`; nothing when it is not a date.
std::optional<DateTime> parse_date_str_in(std::string_view text, int32_t offset_seconds);
// The local offset of the program in seconds.
int32_t local_offset_seconds();
// The program clock at the local offset; std::logic_error outside years -9999..9999.
DateTime now_local();
std::string format_date(const DateTime& d);
std::optional<DateTime> shift_months(const DateTime& d, int32_t months);
std::string format_duration(const Span& s);
// Months first, then the exact time; nothing when a step leaves the year range.
std::optional<DateTime> add_duration(const DateTime& d, const Span& s);
// The exact time from `b` to `a`, months zero.
Span date_difference(const DateTime& a, const DateTime& b);

}  // namespace norv::bases
