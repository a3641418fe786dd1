// Splitting date texts into local day and time.
#include "core/query/plan.hpp"
#include "core/dates.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace norv::dates {

namespace {

// Strips white space from both ends by decoding whole UTF-8 code points, so multi-byte blanks such
// as U+00A0 go too. U8_NEXT sets a negative code point for ill-formed bytes, which ends the
// trimming there.
std::string_view trim_unicode(std::string_view s) {
  auto is_ws_at = [&](size_t i, size_t& len) {
    int32_t off = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(s.data(), off, static_cast<int32_t>(s.size()), c);
    len = static_cast<size_t>(off) - i;
    return c >= 0 && u_isUWhiteSpace(c);
  };
  size_t b = 0, len = 0;
  while (b < s.size() && is_ws_at(b, len)) b += len;
  size_t e = s.size();
  while (e > b) {
    // Backs up over continuation bytes (10xxxxxx) to a possible lead byte: for U+00A0, stored as
    // C2 A0, it moves from A0 to C2.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The decoded length must end exactly at e; otherwise the bytes are not one whole character
    // and stay.
    if (!is_ws_at(start, len) || start + len != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Minutes east of UTC, from the one reader of the local offset.
int local_offset_minutes() { return query::plan::local_offset().total_seconds() / 60; }

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // Empty input counts as not a number, so the readers below reject a missing field or a lone
  // sign.
  return !s.empty();
}

// An unsigned decimal with an optional leading "+".
std::optional<long> read_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Nine digits at most keeps the value under 2^31, so it cannot overflow even a 32-bit long.
  if (!all_digits(s) || s.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// A signed decimal with an optional leading sign.
std::optional<long> read_signed(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s) || s.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return neg ? -v : v;
}

// The result of parse_at, with any zone already applied. The time stays 00:00 for a bare date, so
// the caller has to tell the two cases apart by the text's length.
struct Local {
  std::chrono::year_month_day ymd;
  int hour = 0, minute = 0;
};

// Reads YYYY-MM-DD, optionally followed by "T" or a blank and a time with an optional zone,
// and expresses it at `offset_min`.
std::optional<Local> parse_at(std::string_view text, int offset_min) {
  using namespace std::chrono;
  std::string_view s = trim_unicode(text);
  // The length test comes first because the fixed positions 4 and 7 are indexed right after it.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = read_signed(s.substr(0, 4));
  auto mo = read_unsigned(s.substr(5, 2));
  auto d = read_unsigned(s.substr(8, 2));
  if (!y || !mo || !d) return std::nullopt;
  year_month_day ymd{year(static_cast<int>(*y)), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // Rejects days the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  if (s.size() == 10) return Local{ymd, 0, 0};
  if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
  std::string_view t = s.substr(11);
  std::optional<long> zone_sec;
  if (!t.empty() && t.back() == 'Z') {
    zone_sec = 0;
    t.remove_suffix(1);
  } else {
    size_t p = t.find_last_of("+-");
    // A sign at position 0 has no time before it, so it is left for the hour reader, which accepts
    // "+" and refuses "-".
    if (p != std::string_view::npos && p != 0) {
      std::string digits;
      // Dropping colons lets +05:30 and +0530 read alike; two digits alone mean whole hours.
      for (char c : t.substr(p + 1))
        if (c != ':') digits += c;
      if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
      auto hh = read_signed(std::string_view(digits).substr(0, 2));
      auto mm = digits.size() == 4 ? read_signed(std::string_view(digits).substr(2, 2)) : std::optional<long>(0);
      if (!hh || !mm) return std::nullopt;
      long sign = t[p] == '-' ? -1 : 1;
      // The sign applies to both parts, so -03:30 becomes -10800 - 1800 = -12600 seconds.
      long h = sign * *hh, m = sign * *mm;
      if (h < -25 || h > 25 || m < -59 || m > 59) return std::nullopt;
      if (h != 0) m = (h < 0 ? -1 : 1) * (m < 0 ? -m : m);
      zone_sec = h * 3600 + m * 60;
      t = t.substr(0, p);
    }
  }
  // hour:minute[:second[.fraction]]
  size_t c1 = t.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  size_t c2 = t.find(':', c1 + 1);
  if (c2 != std::string_view::npos && t.find(':', c2 + 1) != std::string_view::npos) return std::nullopt;
  auto hour = read_unsigned(t.substr(0, c1));
  auto minute = read_unsigned(t.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1));
  long second = 0;
  if (c2 != std::string_view::npos) {
    std::string_view sec = t.substr(c2 + 1);
    size_t dot = sec.find('.');
    if (dot != std::string_view::npos) {
      std::string_view frac = sec.substr(dot + 1).substr(0, 9);
      // The fraction is checked but not kept, since the result stops at minutes.
      if (!all_digits(frac)) return std::nullopt;
      sec = sec.substr(0, dot);
    }
    auto sv = read_unsigned(sec);
    if (!sv || *sv >= 60) return std::nullopt;
    second = *sv;
  }
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  // Without a zone the text is taken as local time already, so offset_min plays no part.
  if (!zone_sec) return Local{ymd, static_cast<int>(*hour), static_cast<int>(*minute)};
  // Convert the instant into the local offset.
  long long secs = static_cast<long long>(sys_days(ymd).time_since_epoch().count()) * 86400 + *hour * 3600 +
                   *minute * 60 + second - *zone_sec + static_cast<long long>(offset_min) * 60;
  // Rounds down rather than toward zero, so instants before 1970 keep a remainder of 0 to 86399:
  // secs = -1 gives day -1 and rem 86399, which is 23:59.
  long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  long long rem = secs - days * 86400;
  year_month_day local{sys_days(std::chrono::days(days))};
  // Conversion can push a date over the edge: 9999-12-31T23:59-05:00 at offset 0 falls in year
  // 10000 and is refused.
  if (static_cast<int>(local.year()) < -9999 || static_cast<int>(local.year()) > 9999) return std::nullopt;
  return Local{local, static_cast<int>(rem / 3600), static_cast<int>(rem % 3600 / 60)};
}

}  // namespace

// Lets parse_at do the reading, then prints its result in fixed-width form. With a local offset of
// 0, 2024-01-01T00:30+02:00 gives day 2023-12-31 and time 22:30.
std::optional<DayTime> split_day_time(std::string_view text) {
  auto l = parse_at(text, local_offset_minutes());
  if (!l) return std::nullopt;
  int y = static_cast<int>(l->ymd.year());
  char buf[32];
  // The minus is written separately because %04d counts it in the width: -5 would print as -005
  // instead of -0005.
  if (y < 0) std::snprintf(buf, sizeof buf, "-%04d-%02u-%02u", -y, static_cast<unsigned>(l->ymd.month()),
                           static_cast<unsigned>(l->ymd.day()));
  else std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, static_cast<unsigned>(l->ymd.month()),
                     static_cast<unsigned>(l->ymd.day()));
  DayTime out{buf, std::nullopt};
  // parse_at accepts either exactly ten characters or a separator followed by a time, so a longer
  // trimmed text means a time was given, even 00:00.
  if (trim_unicode(text).size() >= 11) {
    std::snprintf(buf, sizeof buf, "%02d:%02d", l->hour, l->minute);
    out.at = buf;
  }
  return out;
}

}  // namespace norv::dates
