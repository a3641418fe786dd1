/*
 * Converts dates to and from text, and to and from day numbers counted from 1970-01-01. A pattern
 * is first split by tokenize into literals and fields; format writes those tokens out, while parse
 * consumes the input against them from the front. Day numbers carry the arithmetic behind
 * weekdays, ISO weeks and adding days, and parse uses weekdays and weeks to cross-check what the
 * text claims. Apart from valid and parse, the functions expect a real calendar date.
 */
#include "core/datefmt.hpp"

#include <cstdio>

namespace norv::datefmt {

namespace {

const std::vector<std::string_view> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                               "July",    "August",   "September", "October", "November", "December"};
// Monday is index 0, matching weekday(). The short forms are the first three letters of these
// names.
const std::vector<std::string_view> kWeekdays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                 "Friday", "Saturday", "Sunday"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iprefix(std::string_view in, std::string_view name) {
  if (in.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (lower(in[i]) != lower(name[i])) return false;
  return true;
}

// 11, 12 and 13 take "th" although 1, 2 and 3 do not, while 21 gives "st". Parse relies on every
// suffix being two bytes long.
const char* ordinal(int day) {
  int last2 = day % 100;
  if (last2 >= 11 && last2 <= 13) return "th";
  switch (day % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

// A stray continuation byte counts as one, so tokenize advances even on malformed text.
size_t utf8_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// The sign is not counted in the width: -44 at width 4 gives "-0044".
void pad(std::string& out, long long v, int width) {
  char buf[32];
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::snprintf(buf, sizeof buf, "%0*lld", width, v);
  out += buf;
}

}  // namespace

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && is_leap(y)) return 29;
  return kDays[m - 1];
}

// The month range is tested before days_in_month uses the month as an index.
bool valid(const Date& d) {
  return d.year >= -9999 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= days_in_month(d.year, d.month);
}

// Howard Hinnant's civil-date algorithms.
long long days_from_civil(const Date& d) {
  // Years are counted from March, so the leap day falls at the end of a year; January and February
  // belong to the year before.
  long long y = d.year - (d.month <= 2 ? 1 : 0);
  // Division truncates towards zero, so negative years are shifted to round down: year -1 falls in
  // era -1, not 0.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long mp = (d.month + 9) % 12;
  // The fraction gives the days before each month counted from March: 0 for March, 31 for April,
  // 61 for May.
  long long doy = (153 * mp + 2) / 5 + d.day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. For 1970-01-01 era is 4 and doe 135080, and 584388 + 135080 -
  // 719468 is 0.
  return era * 146097 + doe - 719468;
}

Date civil_from_days(long long z) {
  z += 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  // Taking out the leap days before dividing by 365 keeps the year of the era within 0 to 399,
  // even on the era's last day.
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Months 0 to 9 are March to December; 10 and 11 are January and February, which belong to the
  // next civil year.
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Date{static_cast<int>(y + (m <= 2 ? 1 : 0)), m, d};
}

int weekday(const Date& d) {
  long long z = days_from_civil(d);  // 1970-01-01 was a Thursday (3)
  long long w = (z + 3) % 7;
  // The remainder is negative before the epoch: 1969-12-28 is day -4, giving -1 and then 6, a
  // Sunday.
  if (w < 0) w += 7;
  return static_cast<int>(w);
}

int iso_week(const Date& d) {
  // The week holding this date's Thursday decides the ISO year.
  long long z = days_from_civil(d);
  // 2021-01-01 is a Friday, so its Thursday is 2020-12-31, 365 days after that year's first; 365 /
  // 7 + 1 makes it week 53.
  long long thursday = z - weekday(d) + 3;
  Date th = civil_from_days(thursday);
  long long jan1 = days_from_civil(Date{th.year, 1, 1});
  return static_cast<int>((thursday - jan1) / 7 + 1);
}

std::optional<Date> add_days(const Date& d, long long n) {
  Date r = civil_from_days(days_from_civil(d) + n);
  // The result is held to the same year range as valid, so a returned date can be formatted and
  // passed on.
  if (r.year < -9999 || r.year > 9999) return std::nullopt;
  return r;
}

std::vector<Token> tokenize(std::string_view p) {
  std::vector<Token> out;
  // Neighbouring literal pieces merge into one token, and an empty "[]" adds none.
  auto lit = [&](std::string_view s) {
    if (s.empty()) return;
    if (!out.empty() && out.back().field == Field::Literal) out.back().text += s;
    else out.push_back(Token{Field::Literal, std::string(s)});
  };
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '[') {
      size_t close = p.find(']', i + 1);
      if (close == std::string_view::npos) {
        // An unclosed bracket is dropped and everything after it is taken as literal text.
        lit(p.substr(i + 1));
        break;
      }
      // Brackets shield letters that would otherwise be fields, such as the W in "[Week] W".
      lit(p.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    std::string_view rest = p.substr(i);
    struct T { std::string_view s; Field f; };
    static const T k4[] = {{"YYYY", Field::YYYY}, {"MMMM", Field::MMMM}, {"dddd", Field::dddd}};
    static const T k3[] = {{"MMM", Field::MMM}, {"ddd", Field::ddd}};
    static const T k2[] = {{"YY", Field::YY}, {"MM", Field::MM}, {"Do", Field::Do}, {"DD", Field::DD},
                           {"WW", Field::WW}, {"ww", Field::ww}, {"HH", Field::HH}, {"mm", Field::mm}};
    static const T k1[] = {{"D", Field::D}, {"M", Field::M}, {"W", Field::W}};
    bool matched = false;
    auto try_list = [&](const T* b, const T* e) {
      for (auto* t = b; t != e && !matched; ++t)
        if (rest.substr(0, t->s.size()) == t->s) {
          out.push_back(Token{t->f, {}});
          i += t->s.size();
          matched = true;
        }
    };
    // Longer names are tried first, so "MMMM" is one month name rather than two "MM" fields, and
    // "MMMMM" is "MMMM" followed by "M".
    if (rest.size() >= 4) try_list(std::begin(k4), std::end(k4));
    if (!matched && rest.size() >= 3) try_list(std::begin(k3), std::end(k3));
    if (!matched && rest.size() >= 2) try_list(std::begin(k2), std::end(k2));
    if (!matched) try_list(std::begin(k1), std::end(k1));
    if (matched) continue;
    // Copies a whole UTF-8 character, clipped at the end of the pattern if its sequence is cut
    // short.
    size_t n = std::min(utf8_len(static_cast<unsigned char>(p[i])), p.size() - i);
    lit(p.substr(i, n));
    i += n;
  }
  return out;
}

std::string format(const Date& d, const std::optional<TimeOfDay>& time, std::string_view pattern) {
  std::string out;
  for (const auto& t : tokenize(pattern)) {
    switch (t.field) {
      case Field::Literal: out += t.text; break;
      case Field::YYYY: pad(out, d.year, 4); break;
      case Field::YY: {
        int r = d.year % 100;
        // Keeps two digits for negative years: -1 gives 99.
        if (r < 0) r += 100;
        pad(out, r, 2);
        break;
      }
      case Field::MMMM: out += kMonths[d.month - 1]; break;
      case Field::MMM: out += kMonths[d.month - 1].substr(0, 3); break;
      case Field::MM: pad(out, d.month, 2); break;
      case Field::M: out += std::to_string(d.month); break;
      case Field::Do: out += std::to_string(d.day); out += ordinal(d.day); break;
      case Field::DD: pad(out, d.day, 2); break;
      case Field::D: out += std::to_string(d.day); break;
      case Field::dddd: out += kWeekdays[weekday(d)]; break;
      case Field::ddd: out += kWeekdays[weekday(d)].substr(0, 3); break;
      case Field::WW:
      case Field::ww: pad(out, iso_week(d), 2); break;
      case Field::W: out += std::to_string(iso_week(d)); break;
      // Without a time, hours and minutes print as 00.
      case Field::HH: pad(out, time ? time->hour : 0, 2); break;
      case Field::mm: pad(out, time ? time->minute : 0, 2); break;
    }
  }
  return out;
}

// Takes as many digits as it can, up to max, and leaves the input untouched when there are fewer
// than min. Callers ask for at most four, so the int cannot overflow.
std::optional<int> take_digits(std::string_view& in, size_t min, size_t max) {
  size_t n = 0;
  while (n < in.size() && n < max && in[n] >= '0' && in[n] <= '9') ++n;
  if (n < min) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (in[i] - '0');
  in.remove_prefix(n);
  return v;
}

// Matches without regard to ASCII case, prefers the longest name, and consumes the input only on
// success.
std::optional<size_t> match_name(std::string_view& in, const std::vector<std::string_view>& names, bool short_form) {
  std::optional<size_t> best;
  size_t best_len = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string_view n = short_form ? names[i].substr(0, 3) : names[i];
    if (iprefix(in, n) && n.size() >= best_len) {
      best = i;
      best_len = n.size();
    }
  }
  if (best) in.remove_prefix(best_len);
  return best;
}

std::optional<Date> parse(std::string_view text, std::string_view pattern) {
  auto toks = tokenize(pattern);
  if (toks.empty()) return std::nullopt;
  std::optional<int> year, month, day, wday, week;
  std::string_view in = text;
  for (const auto& t : toks) {
    switch (t.field) {
      case Field::Literal:
        // Literals must match exactly, case included, unlike month and weekday names.
        if (in.substr(0, t.text.size()) != t.text) return std::nullopt;
        in.remove_prefix(t.text.size());
        break;
      case Field::YYYY: {
        auto v = take_digits(in, 4, 4);
        if (!v) return std::nullopt;
        year = *v;
        break;
      }
      case Field::YY: {
        auto v = take_digits(in, 2, 2);
        if (!v) return std::nullopt;
        // Two-digit years pivot at 68: 68 is 2068 and 69 is 1969.
        year = *v <= 68 ? 2000 + *v : 1900 + *v;
        break;
      }
      case Field::MMMM:
      case Field::MMM: {
        auto v = match_name(in, kMonths, t.field == Field::MMM);
        if (!v) return std::nullopt;
        month = static_cast<int>(*v) + 1;
        break;
      }
      case Field::MM:
      case Field::M: {
        // The one-letter form is greedy: against "YYYYMD", "2024111" reads as month 11, day 1.
        auto v = t.field == Field::MM ? take_digits(in, 2, 2) : take_digits(in, 1, 2);
        if (!v) return std::nullopt;
        month = *v;
        break;
      }
      case Field::Do: {
        auto v = take_digits(in, 1, 2);
        if (!v) return std::nullopt;
        // The suffix must suit the number, so "1st" passes and "1th" does not.
        if (!iprefix(in, ordinal(*v))) return std::nullopt;
        in.remove_prefix(2);
        day = *v;
        break;
      }
      case Field::DD:
      case Field::D: {
        auto v = t.field == Field::DD ? take_digits(in, 2, 2) : take_digits(in, 1, 2);
        if (!v) return std::nullopt;
        day = *v;
        break;
      }
      case Field::dddd:
      case Field::ddd: {
        auto v = match_name(in, kWeekdays, t.field == Field::ddd);
        if (!v) return std::nullopt;
        wday = static_cast<int>(*v);
        break;
      }
      case Field::WW:
      case Field::ww:
      case Field::W: {
        auto v = t.field == Field::W ? take_digits(in, 1, 2) : take_digits(in, 2, 2);
        if (!v) return std::nullopt;
        week = *v;
        break;
      }
      case Field::HH: {
        // Times are range-checked and then dropped, since a Date has no place for them.
        auto v = take_digits(in, 2, 2);
        if (!v || *v >= 24) return std::nullopt;
        break;
      }
      case Field::mm: {
        auto v = take_digits(in, 2, 2);
        if (!v || *v >= 60) return std::nullopt;
        break;
      }
    }
  }
  // Leftover input is a failure, and year, month and day must all have been given; a week and
  // weekday alone do not make a date.
  if (!in.empty() || !year || !month || !day) return std::nullopt;
  Date d{*year, *month, *day};
  if (!valid(d)) return std::nullopt;
  // Weekday and week only confirm the date: "Mon" with 2024-01-02, a Tuesday, is refused.
  if (wday && *wday != weekday(d)) return std::nullopt;
  if (week && *week != iso_week(d)) return std::nullopt;
  return d;
}

}  // namespace norv::datefmt
