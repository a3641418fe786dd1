// Date-times over core/time's civil days: instants are whole seconds plus nanoseconds since 1970.
#include "core/bases/datetime.hpp"

#include <charconv>
#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

#include "core/bases/saturate.hpp"
#include "core/platform/clock.hpp"
#include "core/text/trim.hpp"
#include "core/time/civil.hpp"
#include "core/time/offset.hpp"

namespace norv::bases {

namespace {

// Converts between wall-clock readings and UTC instants, and builds date parsing, shifting and
// printing on that pair. instant_of takes a reading's offset out and at_offset puts one back,
// refusing years out of range; a parsed text with a zone and a date plus a span go through both.
// Instants keep nanos at zero or above while spans give seconds and nanos one sign, so code
// passing between the two forms has to renormalize. Failures come back as nullopt, except in
// now_local, which throws.
constexpr int64_t kNano = 1'000'000'000;

// C++ division truncates toward zero: -1 / 86400 is 0, yet the second before 1970 must land on day
// -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads a signed (or, when `allow_minus` is false, unsigned) decimal of exactly the given text:
// digits with an optional leading "+" (or "-").
std::optional<int64_t> read_int(std::string_view s, bool allow_minus) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Eighteen digits stay below the int64 limit, so the loop needs no overflow check. A lone sign
  // is empty by now and fails as well.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

std::optional<int> zone_offset(std::string_view suffix, char sign) {
  std::string digits;
  for (char c : suffix)
    if (c != ':') digits += c;
  if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
  auto h = read_int(std::string_view(digits).substr(0, 2), true);
  if (!h) return std::nullopt;
  int64_t m = 0;
  if (digits.size() == 4) {
    auto mm = read_int(std::string_view(digits).substr(2, 2), true);
    if (!mm) return std::nullopt;
    m = *mm;
  }
  if (*h < -25 || *h > 25 || m < -59 || m > 59) return std::nullopt;
  int64_t s = sign == '-' ? -1 : 1;
  int64_t H = s * *h, M = s * m;
  // Minutes take the sign of the hours: "-05:30" gives H = -5, M = -30 and -19800 seconds. With
  // zero hours M keeps its own sign, so "-00:30" is -1800.
  if (H != 0) M = (H < 0 ? -1 : 1) * (M < 0 ? -M : M);
  return static_cast<int>(H * 3600 + M * 60);
}

}  // namespace

std::optional<Span> Span::checked_add(const Span& o) const {
  int32_t mo;
  int64_t sec;
  if (__builtin_add_overflow(months, o.months, &mo) || __builtin_add_overflow(seconds, o.seconds, &sec)) return std::nullopt;
  int64_t ns = int64_t(nanos) + o.nanos;
  // Brings nanos back below one second and to the sign of the seconds. 1.7 s + 2.5 s gives 3 and
  // 1,200,000,000, then 4 and 200,000,000; -2 s + 0.5 s gives -2 and 500,000,000, then -1 and
  // -500,000,000.
  if (ns > 999'999'999 || (ns > 0 && sec < 0)) {
    if (__builtin_add_overflow(sec, int64_t(1), &sec)) return std::nullopt;
    ns -= kNano;
  } else if (ns < -999'999'999 || (ns < 0 && sec > 0)) {
    if (__builtin_sub_overflow(sec, int64_t(1), &sec)) return std::nullopt;
    ns += kNano;
  }
  return Span{mo, sec, static_cast<int32_t>(ns)};
}

std::optional<Span> Span::checked_sub(const Span& o) const {
  int32_t mo;
  int64_t sec;
  if (__builtin_sub_overflow(months, o.months, &mo) || __builtin_sub_overflow(seconds, o.seconds, &sec)) return std::nullopt;
  int64_t ns = int64_t(nanos) - o.nanos;
  // The carry of checked_add; 2 s - 0.5 s starts as 2 and -500,000,000 and ends as 1 and
  // 500,000,000.
  if (ns > 999'999'999 || (ns > 0 && sec < 0)) {
    if (__builtin_add_overflow(sec, int64_t(1), &sec)) return std::nullopt;
    ns -= kNano;
  } else if (ns < -999'999'999 || (ns < 0 && sec > 0)) {
    if (__builtin_sub_overflow(sec, int64_t(1), &sec)) return std::nullopt;
    ns += kNano;
  }
  return Span{mo, sec, static_cast<int32_t>(ns)};
}

__int128 span_millis(const Span& s) {
  return __int128(s.months) * 2'592'000'000 + __int128(s.seconds) * 1000 + s.nanos / 1'000'000;
}

Instant instant_of(const DateTime& d) {
  int64_t days = time::days_from_civil(time::Date{d.year, d.month, d.day});
  return Instant{days * 86400 + d.hour * 3600 + d.minute * 60 + d.second - d.offset_seconds, d.nanos};
}

std::optional<DateTime> at_offset(const Instant& t, int32_t offset_seconds) {
  // Readings stay within about ±3.2e11 seconds; anything beyond cannot be a valid year.
  constexpr int64_t kBound = int64_t(400'000'000'000);
  if (t.seconds > kBound || t.seconds < -kBound) return std::nullopt;
  int64_t local = t.seconds + offset_seconds;
  int64_t days = floor_div(local, 86400);
  // Floored days leave rest in 0..86399: local = -1 gives day -1 and rest 86399, which reads
  // 23:59:59 on 1969-12-31.
  int64_t rest = local - days * 86400;
  time::Date first = time::kFirstDate, last = time::kLastDate;
  if (days < time::days_from_civil(first) || days > time::days_from_civil(last)) return std::nullopt;
  time::Date date = time::civil_from_days(days);
  DateTime out;
  out.year = date.year;
  out.month = date.month;
  out.day = date.day;
  out.hour = static_cast<int>(rest / 3600);
  out.minute = static_cast<int>(rest / 60 % 60);
  out.second = static_cast<int>(rest % 60);
  out.nanos = t.nanos;
  out.offset_seconds = offset_seconds;
  return out;
}

// Half a second before 1970 is stored as seconds -1, nanos 500,000,000 and gives -500. One
// nanosecond before gives 0, where the plain sum would give -1000 + 999 = -1.
int64_t epoch_millis(const DateTime& d) {
  Instant t = instant_of(d);
  // Truncated toward zero: a negative instant with nanoseconds counts up toward zero.
  if (t.seconds < 0 && t.nanos > 0) return (t.seconds + 1) * 1000 - (kNano - t.nanos) / 1'000'000;
  return t.seconds * 1000 + t.nanos / 1'000'000;
}

// Offsets are taken out first, so 12:00 at +7200 equals 10:00 at 0, although DateTime's == tells
// the two apart.
int compare_instants(const DateTime& a, const DateTime& b) {
  auto x = instant_of(a), y = instant_of(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::optional<DateTime> parse_date_str_in(std::string_view text, int32_t offset_seconds) {
  std::string_view s = text::trim_unicode_ws(text);
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = read_int(s.substr(0, 4), true);
  auto mo = read_int(s.substr(5, 2), false);
  auto d = read_int(s.substr(8, 2), false);
  if (!y || !mo || !d) return std::nullopt;
  time::Date date{static_cast<int>(*y), static_cast<int>(*mo), static_cast<int>(*d)};
  if (!time::valid(date)) return std::nullopt;
  DateTime out;
  out.year = date.year;
  out.month = date.month;
  out.day = date.day;
  out.offset_seconds = offset_seconds;
  if (s.size() == 10) return out;
  if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
  std::string_view t = s.substr(11);
  std::optional<int> zone;
  if (!t.empty() && t.back() == 'Z') {
    zone = 0;
    t.remove_suffix(1);
  } else {
    size_t p = t.find_last_of("+-");
    if (p != std::string_view::npos && p != 0) {
      zone = zone_offset(t.substr(p + 1), t[p]);
      if (!zone) return std::nullopt;
      t = t.substr(0, p);
    }
  }
  // The zone has to be cut off before this split, or its colon would count as one between time
  // pieces.
  std::string_view pieces[3];
  int n = 0;
  size_t start = 0;
  while (true) {
    size_t c = t.find(':', start);
    // Tested before the store, so a fourth piece is refused instead of written past the array.
    if (n == 3) return std::nullopt;
    pieces[n++] = t.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start);
    if (c == std::string_view::npos) break;
    start = c + 1;
  }
  if (n < 2) return std::nullopt;
  auto h = read_int(pieces[0], false);
  auto mi = read_int(pieces[1], false);
  if (!h || !mi || *h >= 24 || *mi >= 60) return std::nullopt;
  int64_t sec = 0, nanos = 0;
  if (n == 3) {
    std::string_view sp = pieces[2];
    size_t dot = sp.find('.');
    auto sv = read_int(sp.substr(0, dot), false);
    if (!sv || *sv >= 60) return std::nullopt;
    sec = *sv;
    if (dot != std::string_view::npos) {
      std::string_view frac = sp.substr(dot + 1);
      if (frac.size() > 9) frac = frac.substr(0, 9);
      auto f = read_int(frac, false);
      // read_int takes a leading "+", which has no place in a fraction. An empty fraction has
      // already failed, so frac[0] exists.
      if (!f || frac[0] == '+') return std::nullopt;
      nanos = *f;
      // Scales to nanoseconds: ".5" reads as 5 and eight steps make it 500,000,000.
      for (size_t i = frac.size(); i < 9; ++i) nanos *= 10;
    }
  }
  out.hour = static_cast<int>(*h);
  out.minute = static_cast<int>(*mi);
  out.second = static_cast<int>(sec);
  out.nanos = static_cast<int32_t>(nanos);
  if (!zone) return out;
  out.offset_seconds = *zone;
  // Moving to the caller's offset can change the date: "2024-01-01T00:30Z" at -3600 becomes
  // 2023-12-31 23:30.
  return at_offset(instant_of(out), offset_seconds);
}

int32_t local_offset_seconds() { return time::local_offset().total_seconds(); }

DateTime now_local() {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(platform::clock::now().time_since_epoch()).count();
  // Flooring keeps nanos at zero or above even for a clock set before 1970, as Instant requires.
  Instant t{floor_div(ns, kNano), static_cast<int32_t>(ns - floor_div(ns, kNano) * kNano)};
  auto d = at_offset(t, local_offset_seconds());
  if (!d) throw std::logic_error("local datetime out of valid range");
  return *d;
}

std::string format_date(const DateTime& d) {
  if (d.hour == 0 && d.minute == 0 && d.second == 0) return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", d.year, d.month, d.day, d.hour, d.minute, d.second);
}

std::optional<DateTime> shift_months(const DateTime& d, int32_t months) {
  if (months == 0) return d;
  int64_t idx = int64_t(d.month - 1) + months;
  // idx counts months from 0, so January minus one month is -1: the year drops by one and the
  // month becomes 12.
  int64_t year = d.year + floor_div(idx, 12);
  int64_t month = idx - floor_div(idx, 12) * 12 + 1;
  if (year < -9999 || year > 9999) return std::nullopt;
  DateTime out = d;
  out.year = static_cast<int>(year);
  out.month = static_cast<int>(month);
  // 31 January 2024 plus one month is 29 February; shifting back by a month then gives 29 January,
  // not the 31st.
  out.day = std::min(d.day, time::days_in_month(out.year, out.month));
  return out;
}

std::string format_duration(const Span& s) {
  if (s.is_zero()) return "0s";
  bool negative = span_millis(s) < 0;
  uint64_t months = magnitude(s.months);
  uint64_t S = magnitude(s.seconds);
  uint64_t ms = magnitude(s.nanos) / 1'000'000;
  std::string out;
  auto part = [&](uint64_t n, const char* unit) {
    if (n == 0) return;
    if (!out.empty()) out += ' ';
    out += fmt::format("{}{}", n, unit);
  };
  part(months, "mo");
  part(S / 86400, "d");
  part(S / 3600 % 24, "h");
  part(S / 60 % 60, "m");
  part(S % 60, "s");
  // Milliseconds show when no larger unit did: 0.25 s prints "250ms", while 1.5 s prints "1s".
  if (out.empty()) out = fmt::format("{}ms", ms);
  return negative ? "-" + out : out;
}

std::optional<DateTime> add_duration(const DateTime& d, const Span& s) {
  auto shifted = shift_months(d, s.months);
  if (!shifted) return std::nullopt;
  // The day is clamped before the exact time is added: 31 January 2024 plus one month and one day
  // goes to 29 February, then 1 March.
  Instant t = instant_of(*shifted);
  int64_t sec;
  if (__builtin_add_overflow(t.seconds, s.seconds, &sec)) return std::nullopt;
  int64_t ns = int64_t(t.nanos) + s.nanos;
  // A negative span can pull nanos below zero: 200,000,000 - 500,000,000 has carry -1 and leaves
  // 700,000,000.
  int64_t carry = floor_div(ns, kNano);
  ns -= carry * kNano;
  if (__builtin_add_overflow(sec, carry, &sec)) return std::nullopt;
  return at_offset(Instant{sec, static_cast<int32_t>(ns)}, d.offset_seconds);
}

Span date_difference(const DateTime& a, const DateTime& b) {
  Instant x = instant_of(a), y = instant_of(b);
  int64_t sec = x.seconds - y.seconds;
  int64_t ns = int64_t(x.nanos) - y.nanos;
  // Gives both parts one sign, as Span expects: 10.2 s - 8.7 s starts as 2 and -500,000,000 and
  // ends as 1 and 500,000,000.
  if (ns < 0 && sec > 0) {
    --sec;
    ns += kNano;
  } else if (ns > 0 && sec < 0) {
    ++sec;
    ns -= kNano;
  }
  return Span{0, sec, static_cast<int32_t>(ns)};
}

}  // namespace norv::bases
