// Day and date-time texts: the ISO day, the day arguments, the local day and time of a
// date-time, and the instant of a date-time.
#include "core/time/day.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cstdio>

#include "core/error.hpp"
#include "core/text/trim.hpp"
#include "core/time/offset.hpp"
#include "core/time/pattern.hpp"

namespace norv::time {

namespace {

constexpr long long kMaxOffset = 36525;  // a hundred years either way

// An optional sign and ASCII digits only; nothing on overflow.
std::optional<long long> day_offset(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // Eighteen digits always fit a long long, so the loop needs no overflow check. Leading zeros
  // count towards the limit.
  if (t.empty() || t.size() > 18) return std::nullopt;
  long long n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

std::string_view trim_unicode(std::string_view s) {
  // U8_NEXT moves off past the character and makes c negative for ill-formed bytes, so those never
  // count as white space and end the trimming.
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
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The step back only guesses where the last character starts; decoding from there must end
    // exactly at e, or the bytes are kept.
    if (!is_ws_at(start, len) || start + len != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // Refusing empty text is what makes a lone sign fail in the two readers below.
  return !s.empty();
}

// An unsigned decimal with an optional leading "+".
std::optional<long> read_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Nine digits fit even a 32-bit long, so the sum cannot overflow.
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

// The time is kept to the minute. A text with only a day also gives 00:00, so split_day_time has
// to look at the text's length to tell the two apart.
struct Local {
  std::chrono::year_month_day ymd;
  int hour = 0, minute = 0;
};

// Reads YYYY-MM-DD, optionally followed by "T" or a blank and a time with an optional zone,
// and expresses it at `offset_min`.
std::optional<Local> parse_at(std::string_view text, int offset_min) {
  using namespace std::chrono;
  std::string_view s = trim_unicode(text);
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // A sign takes one of the four characters: "-044" is year -44.
  auto y = read_signed(s.substr(0, 4));
  auto mo = read_unsigned(s.substr(5, 2));
  auto d = read_unsigned(s.substr(8, 2));
  if (!y || !mo || !d) return std::nullopt;
  year_month_day ymd{year(static_cast<int>(*y)), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return std::nullopt;
  // A day alone is no instant, so it is never moved by offset_min.
  if (s.size() == 10) return Local{ymd, 0, 0};
  if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
  std::string_view t = s.substr(11);
  std::optional<long> zone_sec;
  if (!t.empty() && t.back() == 'Z') {
    zone_sec = 0;
    t.remove_suffix(1);
  } else {
    // Only the part after the date is searched, so the hyphens of the date are not taken for a
    // zone sign.
    size_t p = t.find_last_of("+-");
    if (p != std::string_view::npos && p != 0) {
      std::string digits;
      // Dropping colons lets +05:30 and +0530 follow the same path; two digits mean whole hours.
      for (char c : t.substr(p + 1))
        if (c != ':') digits += c;
      if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
      auto hh = read_signed(std::string_view(digits).substr(0, 2));
      auto mm = digits.size() == 4 ? read_signed(std::string_view(digits).substr(2, 2)) : std::optional<long>(0);
      if (!hh || !mm) return std::nullopt;
      // The sign is applied to hours and minutes separately, so -00:30 keeps it although its hours
      // are 0. For -03:30 the zone comes to -12600 seconds.
      long sign = t[p] == '-' ? -1 : 1;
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
      // The fraction is checked, up to nine digits, and then dropped, because the result has no
      // seconds. A dot with nothing after it is refused.
      if (!all_digits(frac)) return std::nullopt;
      sec = sec.substr(0, dot);
    }
    auto sv = read_unsigned(sec);
    if (!sv || *sv >= 60) return std::nullopt;
    second = *sv;
  }
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  // Without a zone the time is taken as already local.
  if (!zone_sec) return Local{ymd, static_cast<int>(*hour), static_cast<int>(*minute)};
  // Convert the instant into the local offset.
  sys_seconds local = sys_days(ymd) + hours(*hour) + minutes(*minute) + seconds(second - *zone_sec) + minutes(offset_min);
  // Rounding down, not towards zero, keeps the time of day from going negative for instants before
  // 1970.
  sys_days local_day = floor<days>(local);
  year_month_day out{local_day};
  // The shift can carry a time on the last day of 9999 into the year 10000.
  if (static_cast<int>(out.year()) < kFirstDate.year || static_cast<int>(out.year()) > kLastDate.year)
    return std::nullopt;
  hh_mm_ss<seconds> hms{local - local_day};
  return Local{out, static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count())};
}


}  // namespace

Date parse_iso(std::string_view text, std::string_view label) {
  if (auto d = parse(text::trim_unicode_ws(text), "YYYY-MM-DD")) return *d;
  throw Error::invalid(label, std::string(text) + " is not a YYYY-MM-DD date");
}

Date resolve_day(std::string_view text, const Date& today) {
  std::string_view t = text::trim_unicode_ws(text);
  auto refused = [&] {
    return Error::invalid("date", std::string(t) + " is not YYYY-MM-DD, today, yesterday, tomorrow or \u00b1N days");
  };
  std::string lower(t);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::optional<long long> offset;
  if (lower == "today") offset = 0;
  else if (lower == "tomorrow") offset = 1;
  else if (lower == "yesterday") offset = -1;
  else offset = day_offset(t);
  // A number without a sign is an offset too, so "3" means three days on. "2024-03-01" has hyphens
  // inside, gives no offset and goes on to parse_iso.
  if (offset) {
    if (*offset > kMaxOffset || *offset < -kMaxOffset) throw refused();
    // An offset within the limit can still leave the calendar when today is near either end.
    auto d = add_days(today, *offset);
    if (!d) throw refused();
    return *d;
  }
  try {
    return parse_iso(t, "date");
  } catch (const Error&) {
    // The error from parse_iso names only the YYYY-MM-DD form, so it is replaced by the one that
    // lists every accepted form.
    throw refused();
  }
}

Date today_local() { return now_local().date; }

std::optional<DayTime> split_day_time(std::string_view text) {
  auto l = parse_at(text, local_offset_minutes());
  if (!l) return std::nullopt;
  DayTime out{format(from_ymd(l->ymd), std::nullopt, "YYYY-MM-DD"), std::nullopt};
  // Trimmed as in parse_at, a text that was read has either exactly ten bytes or a time after the
  // day; outer blanks must not count.
  if (trim_unicode(text).size() >= 11) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", l->hour, l->minute);
    out.at = buf;
  }
  return out;
}

std::optional<int64_t> moment_ms(std::string_view s, int offset) {
  int y, mo, d;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !fixed_digits(s, 0, 4, y) || !fixed_digits(s, 5, 2, mo) || !fixed_digits(s, 8, 2, d))
    return std::nullopt;
  const Date date{y, mo, d};
  if (!valid(date)) return std::nullopt;
  int64_t ms = days_from_civil(date) * 86400000;
  // The caller's offset, in minutes, holds unless the text names a zone. A day alone means
  // midnight at that offset.
  int zone = offset;
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    int h, mi, sec = 0;
    // The order matters: h and mi are compared only after fixed_digits has set them, and s[13] is
    // read only once the length is known to reach 16.
    if (!fixed_digits(s, 11, 2, h) || s.size() < 16 || s[13] != ':' || !fixed_digits(s, 14, 2, mi) || h > 23 || mi > 59)
      return std::nullopt;
    size_t p = 16;
    double frac = 0;
    if (p < s.size() && s[p] == ':') {
      if (!fixed_digits(s, p + 1, 2, sec) || sec > 59) return std::nullopt;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        size_t q = p + 1;
        double scale = 0.1;
        while (q < s.size() && s[q] >= '0' && s[q] <= '9') frac += (s[q++] - '0') * scale, scale /= 10;
        if (q == p + 1) return std::nullopt;
        p = q;
      }
    }
    // The fraction becomes milliseconds: ".5" adds 500.
    ms += (int64_t(h) * 3600 + mi * 60 + sec) * 1000 + int64_t(frac * 1000);
    if (p < s.size()) {
      std::string_view z = s.substr(p);
      if (z == "Z") {
        zone = 0;
      } else if (z[0] == '+' || z[0] == '-') {
        int zh, zm = 0;
        if (!fixed_digits(z, 1, 2, zh)) return std::nullopt;
        // The length tells the zone forms apart: six characters for +HH:MM, five for +HHMM, three
        // for +HH.
        if (z.size() == 6 && z[3] == ':') {
          if (!fixed_digits(z, 4, 2, zm)) return std::nullopt;
        } else if (z.size() == 5) {
          if (!fixed_digits(z, 3, 2, zm)) return std::nullopt;
        } else if (z.size() != 3) {
          return std::nullopt;
        }
        if (zh > 23 || zm > 59) return std::nullopt;
        zone = (zh * 60 + zm) * (z[0] == '-' ? -1 : 1);
      } else {
        return std::nullopt;
      }
    }
  }
  // A zone ahead of UTC reaches the same clock time earlier, so it is subtracted:
  // 1970-01-01T01:00+01:00 is 3,600,000 - 60 * 60,000 = 0.
  return ms - int64_t(zone) * 60000;
}

}  // namespace norv::time
