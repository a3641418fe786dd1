// Calendar arithmetic on <chrono>: the Date struct is the callers' plain form, year_month_day and
// sys_days do the work.
#include "core/time/civil.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace norv::time {

using namespace std::chrono;

namespace {

constexpr long long day_count(sys_days d) { return d.time_since_epoch().count(); }

constexpr long long kFirstDay = day_count(sys_days{year{kFirstDate.year} / January / kFirstDate.day});
constexpr long long kLastDay = day_count(sys_days{year{kLastDate.year} / December / kLastDate.day});

}  // namespace

year_month_day to_ymd(const Date& d) {
  return year_month_day{year{d.year}, month{static_cast<unsigned>(d.month)}, day{static_cast<unsigned>(d.day)}};
}

Date from_ymd(const year_month_day& ymd) {
  return Date{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
              static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

bool is_leap(int y) { return year{y}.is_leap(); }

int days_in_month(int y, int m) {
  // The chrono "last" day takes leap years into account: 2024 and 2 give 29.
  return static_cast<int>(static_cast<unsigned>((year{y} / month{static_cast<unsigned>(m)} / last).day()));
}

bool valid(const Date& d) {
  return d.year >= kFirstDate.year && d.year <= kLastDate.year && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         to_ymd(d).ok();
}

long long days_from_civil(const Date& d) { return day_count(sys_days{to_ymd(d)}); }

Date civil_from_days(long long n) { return from_ymd(year_month_day{sys_days{days{n}}}); }

// ISO encoding runs from 1 for Monday to 7 for Sunday; one less gives the range from 0 to 6.
int weekday(const Date& d) { return static_cast<int>(std::chrono::weekday{sys_days{to_ymd(d)}}.iso_encoding()) - 1; }

int iso_week(const Date& d) {
  // The week holding this date's Thursday decides the ISO year.
  sys_days thursday = sys_days{to_ymd(d)} - days{weekday(d)} + days{3};
  // 2021-01-01 is a Friday, so its week's Thursday is 2020-12-31. That is 365 days after
  // 2020-01-01, and 365 / 7 + 1 gives week 53.
  sys_days jan1 = sys_days{year_month_day{thursday}.year() / January / 1};
  return static_cast<int>((thursday - jan1).count() / 7 + 1);
}

std::optional<Date> add_days(const Date& d, long long n) {
  long long out;
  // The range is checked on the day count, before civil_from_days, because a chrono year holds
  // only about 32,767 years either way.
  if (__builtin_add_overflow(days_from_civil(d), n, &out) || out < kFirstDay || out > kLastDay) return std::nullopt;
  return civil_from_days(out);
}

Date add_days_clamped(const Date& d, int64_t n) {
  int64_t out;
  // After an overflow the sum has wrapped and means nothing, so the sign of n picks the end to
  // stop at.
  if (__builtin_add_overflow(static_cast<int64_t>(days_from_civil(d)), n, &out)) out = n < 0 ? kFirstDay : kLastDay;
  return civil_from_days(std::clamp<int64_t>(out, kFirstDay, kLastDay));
}

Date add_months(const Date& d, int64_t months) {
  // Months are counted from year 0 in 128 bits, so no int64_t value of months can overflow the
  // sum.
  __int128 index = static_cast<__int128>(d.year) * 12 + (d.month - 1) + months;
  // Rounds down for negative counts too: index -1 gives year -1, and the month below becomes 12.
  __int128 y = index >= 0 ? index / 12 : -((-index + 11) / 12);
  if (y < kFirstDate.year || y > kLastDate.year) return d;
  int m = static_cast<int>(index - y * 12) + 1;
  // 2023-01-31 plus one month gives 2023-02-28.
  return Date{static_cast<int>(y), m, std::min(d.day, days_in_month(static_cast<int>(y), m))};
}

std::string day_text(const Date& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

bool fixed_digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  // On a false return out may hold a partial number, so it counts only after true.
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace norv::time
