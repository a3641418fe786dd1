// Dates and time: the one home of calendar arithmetic, the local UTC offset, the date pattern
// language, day parsing and the UTC stamps. Civil dates are proleptic Gregorian from -9999 to 9999,
// computed on <chrono>; no other module does calendar arithmetic of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norv::time {

struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  bool operator==(const TimeOfDay&) const = default;
};

inline constexpr Date kFirstDate{-9999, 1, 1};
inline constexpr Date kLastDate{9999, 12, 31};

std::chrono::year_month_day to_ymd(const Date& d);
// `ymd` must be a valid date.
Date from_ymd(const std::chrono::year_month_day& ymd);

bool is_leap(int year);
int days_in_month(int year, int month);
// A real date from -9999 to 9999.
bool valid(const Date& d);
// Days since 1970-01-01 and back; `days` within kFirstDate..kLastDate.
long long days_from_civil(const Date& d);
Date civil_from_days(long long days);
// 0 = Monday ... 6 = Sunday.
int weekday(const Date& d);
int iso_week(const Date& d);

// The day `n` days on, or nothing outside -9999..9999.
std::optional<Date> add_days(const Date& d, long long n);
// Moves by days, stopping at kFirstDate and kLastDate.
Date add_days_clamped(const Date& d, int64_t days);
// Moves by months, the day kept but not past the month's end; unchanged when the year leaves range.
Date add_months(const Date& d, int64_t months);

// The `n` ASCII digits of `s` at `at` as a number; false when one is missing or not a digit.
bool fixed_digits(std::string_view s, size_t at, size_t n, int& out);

// YYYY-MM-DD, the year padded to four characters (a minus sign counting as one).
std::string day_text(const Date& d);

}  // namespace norv::time
