// The date pattern language: tokens, the formatter and the strict parser.
#include "core/time/pattern.hpp"

#include <cstdio>

namespace norv::time {

namespace {

// Positions are the month number minus one. The first three letters of each name serve as its
// short form.
const std::vector<std::string_view> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                               "July",    "August",   "September", "October", "November", "December"};
// Monday is at 0; the positions must agree with what weekday() returns, because format indexes
// with it and parse compares against it.
const std::vector<std::string_view> kWeekdays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                 "Friday", "Saturday", "Sunday"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iprefix(std::string_view in, std::string_view name) {
  if (in.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (lower(in[i]) != lower(name[i])) return false;
  return true;
}

// 11, 12 and 13 take "th" although they end in 1, 2 and 3: 11th, but 21st.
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

// A byte that cannot begin a sequence counts as one, so tokenize moves forward on malformed text
// too.
size_t utf8_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// The sign stands outside the width: -5 at width 4 gives "-0005".
void pad(std::string& out, long long v, int width) {
  char buf[32];
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::snprintf(buf, sizeof buf, "%0*lld", width, v);
  out += buf;
}

// Reads between min and max leading ASCII digits; advances `in` on success.
std::optional<int> take_digits(std::string_view& in, size_t min, size_t max) {
  size_t n = 0;
  while (n < in.size() && n < max && in[n] >= '0' && in[n] <= '9') ++n;
  // Too few digits leave `in` untouched. Callers ask for at most four, so the sum below cannot
  // overflow an int.
  if (n < min) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (in[i] - '0');
  in.remove_prefix(n);
  return v;
}

// The index of the name `in` begins with (ASCII case-insensitive; short compares three letters);
// the longest match wins, the later among equals. Advances `in` on success.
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

}  // namespace

// Splits a pattern into fields and literals, trying the longest field names first at every
// position; otherwise "MMMM" would be read as two "MM". "YYYY-MM-DD" yields YYYY, "-", MM, "-",
// DD. Text that matches no field stands for itself.
std::vector<Token> tokenize(std::string_view p) {
  std::vector<Token> out;
  auto lit = [&](std::string_view s) {
    if (s.empty()) return;
    // Neighbouring literals merge into one token, so "[a]-b" is the single literal "a-b".
    if (!out.empty() && out.back().field == Field::Literal) out.back().text += s;
    else out.push_back(Token{Field::Literal, std::string(s)});
  };
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '[') {
      size_t close = p.find(']', i + 1);
      // Without a closing bracket the rest of the pattern is literal and the bracket itself is
      // dropped.
      if (close == std::string_view::npos) {
        lit(p.substr(i + 1));
        break;
      }
      // Empty brackets add no token but still part two fields: "M[]M" is M twice, where "MM" is
      // one field.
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
    // Each list is tried only if the shorter remainder can still hold its names. "MMMMM" therefore
    // gives MMMM and then M.
    if (rest.size() >= 4) try_list(std::begin(k4), std::end(k4));
    if (!matched && rest.size() >= 3) try_list(std::begin(k3), std::end(k3));
    if (!matched && rest.size() >= 2) try_list(std::begin(k2), std::end(k2));
    if (!matched) try_list(std::begin(k1), std::end(k1));
    if (matched) continue;
    // Whole UTF-8 characters are copied at once; the minimum keeps a sequence cut off at the
    // pattern's end within bounds.
    size_t n = std::min(utf8_len(static_cast<unsigned char>(p[i])), p.size() - i);
    lit(p.substr(i, n));
    i += n;
  }
  return out;
}

// Writes the tokens in pattern order. The month and weekday names are looked up without a bounds
// check, so `d` must be a valid date.
std::string format(const Date& d, const std::optional<TimeOfDay>& time, std::string_view pattern) {
  std::string out;
  for (const auto& t : tokenize(pattern)) {
    switch (t.field) {
      case Field::Literal: out += t.text; break;
      case Field::YYYY: pad(out, d.year, 4); break;
      case Field::YY: {
        int r = d.year % 100;
        // The remainder of a negative year is negative in C++: year -1 gives -1, which becomes 99.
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
      // Without a time the hour and minute are written as 00.
      case Field::HH: pad(out, time ? time->hour : 0, 2); break;
      case Field::mm: pad(out, time ? time->minute : 0, 2); break;
    }
  }
  return out;
}

// Each token consumes its part from the front of the text, and the first mismatch ends the
// reading. There is no backtracking: pattern "MD" reads "111" as month 11, day 1. When a field
// occurs twice, the later value replaces the earlier one.
std::optional<Date> parse(std::string_view text, std::string_view pattern) {
  auto toks = tokenize(pattern);
  // An empty pattern, or one of empty brackets alone, names no date.
  if (toks.empty()) return std::nullopt;
  std::optional<int> year, month, day, wday, week;
  std::string_view in = text;
  for (const auto& t : toks) {
    switch (t.field) {
      case Field::Literal:
        // Literals must match byte for byte, case included, unlike month and weekday names.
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
        // Two digits span 1969 to 2068: 68 is 2068 and 69 is 1969.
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
        auto v = t.field == Field::MM ? take_digits(in, 2, 2) : take_digits(in, 1, 2);
        if (!v) return std::nullopt;
        month = *v;
        break;
      }
      case Field::Do: {
        auto v = take_digits(in, 1, 2);
        if (!v) return std::nullopt;
        // The suffix must belong to the number, in any case: "2nd" and "2ND" pass, "2th" does not.
        // Each suffix is two bytes long, which the next line relies on.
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
        auto v = take_digits(in, 2, 2);
        // Hour and minute are checked and consumed but not kept, since the result is only a day.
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
  // Leftover text fails, and so does a pattern without a year, a month and a day field; a week and
  // weekday alone do not make a date.
  if (!in.empty() || !year || !month || !day) return std::nullopt;
  Date d{*year, *month, *day};
  // This comes before the weekday and week checks, so those are computed from a real date only.
  if (!valid(d)) return std::nullopt;
  // A weekday or week in the text selects nothing, it must agree with the date: "Thursday
  // 2025-03-14" is refused because that day is a Friday.
  if (wday && *wday != weekday(d)) return std::nullopt;
  if (week && *week != iso_week(d)) return std::nullopt;
  return d;
}

}  // namespace norv::time
