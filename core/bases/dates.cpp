// Durations are read by two small scanners (the short form and the ISO form) rather than by
// regular expressions, so nothing is compiled at start-up and only ASCII digits count.
#include "core/bases/dates.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/bases/saturate.hpp"
#include "core/bases/value.hpp"
#include "core/time/civil.hpp"

namespace norv::bases {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads an optional "-", digits, at most one space and a unit. "-3 days" splits into "-3" and
// "days", the unit becomes 'd', and the result is -259200 seconds.
std::optional<Span> short_duration(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t digits = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == digits) return std::nullopt;
  std::string_view number = s.substr(0, i);
  if (i < s.size() && s[i] == ' ') ++i;
  std::string_view unit = s.substr(i);
  static constexpr std::string_view words[] = {"second", "minute", "hour", "day", "week", "month", "year"};
  char u = 0;
  // Case matters for single letters: 'm' is minutes and 'M' is months.
  if (unit.size() == 1 && std::string_view("dhmswMy").find(unit[0]) != std::string_view::npos) {
    u = unit[0];
  } else {
    std::string_view w = unit;
    if (!w.empty() && w.back() == 's') w.remove_suffix(1);
    // The first letter of the word serves as the unit code, except for "month", whose 'm' would be
    // taken for minutes.
    for (auto word : words)
      if (w == word) u = word == "month" ? 'M' : word[0];
    if (!u) {
      // "seconds" minus its "s" is "second"; a bare word must match as written too.
      for (auto word : words)
        if (unit == word) u = word == "month" ? 'M' : word[0];
    }
    if (!u) return std::nullopt;
  }
  // The digits are gathered as a positive number and negated afterwards. As n never exceeds the
  // int64_t maximum, the negation cannot overflow.
  int64_t n = 0;
  bool neg = number[0] == '-';
  for (char c : number.substr(neg ? 1 : 0)) {
    if (__builtin_mul_overflow(n, int64_t(10), &n)) return std::nullopt;
    if (__builtin_add_overflow(n, int64_t(c - '0'), &n)) return std::nullopt;
  }
  if (neg) n = -n;
  auto secs = [&](int64_t k) -> std::optional<Span> {
    int64_t v;
    if (__builtin_mul_overflow(n, k, &v)) return std::nullopt;
    return Span{0, v, 0};
  };
  // Months are held in 32 bits, so the range is checked before the cast. "200000000y" would be
  // 2400000000 months and gives nullopt.
  auto months = [&](int64_t k) -> std::optional<Span> {
    int64_t v;
    if (__builtin_mul_overflow(n, k, &v) || v > INT32_MAX || v < INT32_MIN) return std::nullopt;
    return Span{static_cast<int32_t>(v), 0, 0};
  };
  switch (u) {
    case 's': return secs(1);
    case 'm': return secs(60);
    case 'h': return secs(3600);
    case 'd': return secs(86400);
    case 'w': return secs(604800);
    case 'M': return months(1);
    case 'y': return months(12);
  }
  return std::nullopt;
}

// The leading ASCII digits of an ISO count; 0 when none or too large.
int64_t iso_count(std::string_view run) {
  // Reading stops at the first character that is not a digit, so "1.5" counts as 1 and the
  // fraction is dropped.
  int64_t n = 0;
  size_t i = 0;
  for (; i < run.size() && is_digit(run[i]); ++i) {
    if (__builtin_mul_overflow(n, int64_t(10), &n) || __builtin_add_overflow(n, int64_t(run[i] - '0'), &n)) return 0;
  }
  return n;
}

bool is_count_char(char c) { return is_digit(c) || c == '.' || c == ','; }

// P[nY][nM][nW][nD]T[nH][nM][nS] at `p` (the "P"); the counts in order Y M W D H M S.
std::optional<std::array<int64_t, 7>> iso_at(std::string_view s, size_t p) {
  std::array<int64_t, 7> c{};
  size_t i = p + 1;
  // Takes one count if the given letter follows it. Otherwise neither the position nor the slot
  // changes, so the next group tries the same digits again. In "P1DT2H" the Y, M and W groups pass
  // over the "1" and D takes it.
  auto group = [&](char letter, int slot) {
    size_t j = i;
    while (j < s.size() && is_count_char(s[j])) ++j;
    if (j > i && j < s.size() && s[j] == letter) {
      c[slot] = iso_count(s.substr(i, j - i));
      i = j + 1;
    }
  };
  group('Y', 0);
  group('M', 1);
  group('W', 2);
  group('D', 3);
  // The "T" is required even when no time follows: "P1DT" matches and "P1D" does not. It also
  // tells the two M groups apart, months before it and minutes after it.
  if (i >= s.size() || s[i] != 'T') return std::nullopt;
  ++i;
  group('H', 4);
  group('M', 5);
  group('S', 6);
  return c;
}

// Tries each "P" in turn, so other text may come before the duration. The first one that matches
// decides: if its value is out of range the answer is nullopt, and later ones are not tried.
std::optional<Span> iso_duration(std::string_view s) {
  for (size_t p = s.find('P'); p != std::string_view::npos; p = s.find('P', p + 1)) {
    auto c = iso_at(s, p);
    if (!c) continue;
    const auto& v = *c;
    // Counts can be as large as an int64_t, so the sums are done in 128 bits, where these factors
    // cannot overflow, and are checked before narrowing.
    __int128 months = __int128(v[0]) * 12 + v[1];
    if (months > INT32_MAX || months < INT32_MIN) return std::nullopt;
    __int128 secs = __int128(v[2]) * 604800 + __int128(v[3]) * 86400 + __int128(v[4]) * 3600 + __int128(v[5]) * 60 + v[6];
    // Counts are never negative here, so only the upper end needs a test.
    if (secs > INT64_MAX) return std::nullopt;
    return Span{static_cast<int32_t>(months), static_cast<int64_t>(secs), 0};
  }
  return std::nullopt;
}

// Indexed by month - 1, so the month must be 1 to 12. The short form is cut from the first three
// letters.
constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
// Sunday comes first to match sunday_weekday, not the Monday-based numbering of time::weekday.
constexpr std::string_view kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string ordinal(int64_t n) {
  // Adding the modulus and reducing again keeps both remainders non-negative for negative numbers.
  int64_t m100 = ((n % 100) + 100) % 100, m10 = ((n % 10) + 10) % 10;
  const char* suf = "th";
  // Numbers ending in 11, 12 or 13 keep "th" whatever their last digit: 21 gives "21st", but 111
  // gives "111th".
  if (m100 < 11 || m100 > 13) {
    if (m10 == 1) suf = "st";
    else if (m10 == 2) suf = "nd";
    else if (m10 == 3) suf = "rd";
  }
  return fmt::format("{}{}", n, suf);
}

// Calendar values that DateTime does not carry and that take some work to derive.
struct Fields {
  int day_of_year = 1;
  int sunday_weekday = 0;  // Sunday 0
  int iso_weekday = 1;     // Monday 1
  int iso_week = 1;
  int iso_year = 1970;
};

Fields fields_of(const DateTime& d) {
  time::Date date{d.year, d.month, d.day};
  Fields f;
  // The first of January is day 1, hence the added one. In a leap year, 1 March is 60 days later
  // and so day 61.
  f.day_of_year = static_cast<int>(time::days_from_civil(date) - time::days_from_civil(time::Date{d.year, 1, 1})) + 1;
  int wd = time::weekday(date);  // Monday 0
  f.iso_weekday = wd + 1;
  // Sunday is 6 in wd, which gives 0 here and 7 in iso_weekday.
  f.sunday_weekday = (wd + 1) % 7;
  f.iso_week = time::iso_week(date);
  // The week-numbering year is the year of the week's Thursday, which may lie past either end
  // of the calendar's range.
  auto thursday = time::add_days(date, 3 - wd);
  // 1 January 2021 is a Friday, so wd is 4 and the Thursday one day earlier lies in 2020, which is
  // the week's year. When that Thursday is off the calendar, wd > 3 tells that it came before the
  // date, otherwise after it.
  f.iso_year = thursday ? thursday->year : (wd > 3 ? d.year - 1 : d.year + 1);
  return f;
}

}  // namespace

std::optional<Span> parse_duration(std::string_view text) {
  if (auto s = short_duration(text)) return s;
  // A text the short form matched but whose number did not fit is Null, not an ISO reading;
  // an ISO text never starts with a digit or "-", so trying it costs nothing.
  return iso_duration(text);
}

// Splits a count of seconds into whole seconds and nanoseconds, both with the sign of the input:
// -1.5 becomes -1 and -500000000. Infinities, NaN and values too large give nullopt.
std::optional<Span> duration_from_seconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  double whole = std::trunc(seconds);
  // The bounds are 2^63 and -2^63, both exact as doubles. The upper one is excluded because it is
  // one more than an int64_t can hold, and casting it would be undefined.
  if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return std::nullopt;
  int64_t sec = static_cast<int64_t>(whole);
  double nanos = std::nearbyint((seconds - whole) * 1e9);  // ties to even under the default rounding mode
  int64_t ns = static_cast<int64_t>(nanos);
  // Rounding can fill up a whole second: 0.9999999999 rounds to 1000000000 nanoseconds, which is
  // carried over to give 1 second and 0. The branch below does the same for negative values.
  if (ns >= 1'000'000'000) {
    if (__builtin_add_overflow(sec, int64_t(1), &sec)) return std::nullopt;
    ns -= 1'000'000'000;
  } else if (ns <= -1'000'000'000) {
    if (__builtin_sub_overflow(sec, int64_t(1), &sec)) return std::nullopt;
    ns += 1'000'000'000;
  }
  return Span{0, sec, static_cast<int32_t>(ns)};
}

// Walks the pattern from left to right, replacing tokens with parts of the date and copying
// everything else. Month names are looked up directly, so d.month must be valid.
std::string format_pattern(const DateTime& d, std::string_view p) {
  // Held in place: a table of pointers would be relocated when every process starts.
  static constexpr char tokens[][5] = {
      "YYYY", "GGGG", "gggg", "MMMM", "DDDD", "dddd", "MMM", "DDD", "ddd", "SSS", "YY", "GG", "gg", "MM", "Mo",
      "DD",   "Do",   "dd",   "do",   "WW",   "ww",   "Wo",  "wo",  "HH",  "hh",  "kk", "mm", "ss", "SS", "ZZ",
      "Y",    "M",    "D",    "d",    "e",    "E",    "W",   "w",   "H",   "h",   "k",  "m",  "s",  "S",  "A",
      "a",    "Z",    "X",    "x",    "Q"};
  std::string out;
  std::optional<Fields> f;
  // The derived fields are worked out on first use and then kept, so a pattern that needs none of
  // them does not pay for them.
  auto F = [&]() -> const Fields& {
    if (!f) f = fields_of(d);
    return *f;
  };
  // Fractions are cut, not rounded: 987654321 nanoseconds print as "987", "98" and "9" for SSS, SS
  // and S.
  int ms = d.nanos / 1'000'000;
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  int h12 = d.hour % 12 == 0 ? 12 : d.hour % 12;
  size_t i = 0;
  while (i < p.size()) {
    // Text in square brackets is copied without the brackets and not searched for tokens. If the
    // bracket is never closed, the rest of the pattern is taken as such text.
    if (p[i] == '[') {
      size_t close = p.find(']', i + 1);
      if (close == std::string_view::npos) {
        out += p.substr(i + 1);
        break;
      }
      out += p.substr(i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    std::string_view tok;
    // The first match wins, so in the table a longer token has to come before any token it starts
    // with: "YYYY" before "YY" before "Y".
    for (std::string_view t : tokens)
      if (p.substr(i, t.size()) == t) {
        tok = t;
        break;
      }
    // What matches no token is copied byte by byte, which leaves UTF-8 characters whole.
    if (tok.empty()) {
      out += p[i++];
      continue;
    }
    i += tok.size();
    int off = d.offset_seconds;
    // The sign is printed on its own, so hours and minutes are taken from the absolute value:
    // -5400 gives "-01:30". Odd seconds of the offset are not shown.
    int oabs = off < 0 ? -off : off;
    if (tok == "YYYY") out += fmt::format("{:04}", d.year);
    else if (tok == "YY") out += fmt::format("{:02}", ((d.year % 100) + 100) % 100);
    else if (tok == "Y") out += fmt::format("{}", d.year);
    else if (tok == "GGGG" || tok == "gggg") out += fmt::format("{:04}", F().iso_year);
    else if (tok == "GG" || tok == "gg") out += fmt::format("{:02}", ((F().iso_year % 100) + 100) % 100);
    else if (tok == "MMMM") out += kMonths[d.month - 1];
    else if (tok == "MMM") out += kMonths[d.month - 1].substr(0, 3);
    else if (tok == "MM") out += fmt::format("{:02}", d.month);
    else if (tok == "Mo") out += ordinal(d.month);
    else if (tok == "M") out += fmt::format("{}", d.month);
    else if (tok == "DDDD") out += fmt::format("{:03}", F().day_of_year);
    else if (tok == "DDD") out += fmt::format("{}", F().day_of_year);
    else if (tok == "DD") out += fmt::format("{:02}", d.day);
    else if (tok == "Do") out += ordinal(d.day);
    else if (tok == "D") out += fmt::format("{}", d.day);
    else if (tok == "dddd") out += kWeekdays[F().sunday_weekday];
    else if (tok == "ddd") out += kWeekdays[F().sunday_weekday].substr(0, 3);
    else if (tok == "dd") out += kWeekdays[F().sunday_weekday].substr(0, 2);
    else if (tok == "do") out += ordinal(F().sunday_weekday);
    else if (tok == "d" || tok == "e") out += fmt::format("{}", F().sunday_weekday);
    else if (tok == "E") out += fmt::format("{}", F().iso_weekday);
    else if (tok == "WW" || tok == "ww") out += fmt::format("{:02}", F().iso_week);
    else if (tok == "Wo" || tok == "wo") out += ordinal(F().iso_week);
    else if (tok == "W" || tok == "w") out += fmt::format("{}", F().iso_week);
    else if (tok == "HH") out += fmt::format("{:02}", d.hour);
    else if (tok == "H") out += fmt::format("{}", d.hour);
    else if (tok == "hh") out += fmt::format("{:02}", h12);
    else if (tok == "h") out += fmt::format("{}", h12);
    else if (tok == "kk") out += fmt::format("{:02}", d.hour == 0 ? 24 : d.hour);
    else if (tok == "k") out += fmt::format("{}", d.hour == 0 ? 24 : d.hour);
    else if (tok == "mm") out += fmt::format("{:02}", d.minute);
    else if (tok == "m") out += fmt::format("{}", d.minute);
    else if (tok == "ss") out += fmt::format("{:02}", d.second);
    else if (tok == "s") out += fmt::format("{}", d.second);
    else if (tok == "SSS") out += fmt::format("{:03}", ms);
    else if (tok == "SS") out += fmt::format("{:02}", ms / 10);
    else if (tok == "S") out += fmt::format("{}", ms / 100);
    else if (tok == "A") out += d.hour < 12 ? "AM" : "PM";
    else if (tok == "a") out += d.hour < 12 ? "am" : "pm";
    else if (tok == "Z") out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', oabs / 3600, oabs / 60 % 60);
    else if (tok == "ZZ") out += fmt::format("{}{:02}{:02}", off < 0 ? '-' : '+', oabs / 3600, oabs / 60 % 60);
    else if (tok == "X") out += fmt::format("{}", instant_of(d).seconds);
    else if (tok == "x") out += format_number(static_cast<double>(epoch_millis(d)));
    else if (tok == "Q") out += fmt::format("{}", (d.month - 1) / 3 + 1);
    // Tested after a token is written, so the piece that crosses the limit stays whole and the
    // result can be a little longer than kMaxTextBytes.
    if (out.size() > kMaxTextBytes) break;
  }
  return out;
}

}  // namespace norv::bases
