// The local offset from its one environment variable, and the program clock read at it.
#include "core/time/offset.hpp"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "core/platform/clock.hpp"
#include "core/text/trim.hpp"

namespace norv::time {

namespace {

std::string_view trim(std::string_view s) { return text::trim_ascii_ws(s); }

}  // namespace

// The variable is read afresh on each call, nothing is cached. Each refusal below returns the zero
// offset, which is UTC.
UtcOffset local_offset() {
  const char* env = std::getenv("NORV_TZ_OFFSET_MINUTES");
  if (!env) return {};
  std::string_view s = trim(env);
  std::string_view digits = s;
  bool neg = false;
  // The sign is taken off by hand because from_chars accepts a leading minus but no plus.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return {};
  // With the sign gone only digits may remain, so "+-60", "1 0" and "60.5" all mean UTC.
  for (char c : digits)
    if (c < '0' || c > '9') return {};
  int64_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec != std::errc() || v > 2147483648LL) return {};
  if (neg) v = -v;
  if (v < -720 || v > 840) return {};
  int m = static_cast<int>(v);
  // Division and remainder both truncate toward zero, so the two parts carry the same sign: -90
  // becomes -1 hour and -30 minutes, which total_seconds adds back to -5400.
  return UtcOffset{m / 60, m % 60, 0};
}

int local_offset_minutes() { return local_offset().total_seconds() / 60; }

namespace {

// `checked`: std::logic_error when the local date leaves -9999..9999.
LocalDateTime local_at(platform::clock::TimePoint t, const UtcOffset& offset, bool checked) {
  using namespace std::chrono;
  // Flooring, unlike a cast, also rounds moments before 1970 down: half a second before the epoch
  // is second -1.
  sys_seconds local = floor<seconds>(t) + seconds{offset.total_seconds()};
  sys_days day = floor<days>(local);
  if (checked && (day < sys_days{to_ymd(kFirstDate)} || day > sys_days{to_ymd(kLastDate)}))
    throw std::logic_error("local datetime out of valid range");
  // The day was floored, so the rest lies between 0 and 86399 seconds.
  hh_mm_ss<seconds> hms{local - day};
  LocalDateTime out;
  out.date = from_ymd(year_month_day{day});
  out.time.hour = static_cast<int>(hms.hours().count());
  out.time.minute = static_cast<int>(hms.minutes().count());
  out.second = static_cast<int>(hms.seconds().count());
  out.offset_minutes = offset.total_seconds() / 60;
  return out;
}

}  // namespace

LocalDateTime now_at(const UtcOffset& offset) { return local_at(platform::clock::now(), offset, false); }

LocalDateTime now_local() { return local_at(platform::clock::now(), local_offset(), true); }

}  // namespace norv::time
