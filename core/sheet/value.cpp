/*
 * Builds the tagged values of cells, turns them into display text, and converts between date
 * texts, instants and wall-clock readings. Each factory sets the type tag and the field that
 * belongs to it and leaves the other fields at their defaults; strings and errors share one text
 * field, told apart by the tag. display() picks the field by that tag. Parsing a date goes through
 * epoch_seconds() and from_epoch() only when the text carries an offset other than the caller's.
 */
#include "core/sheet/value.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/text/trim.hpp"
#include "core/time/civil.hpp"
#include "core/types.hpp"

namespace norv::sheet {

int64_t DateTime::epoch_seconds() const {
  // The offset is subtracted because the fields are local time: 01:00 on 1970-01-01 at +3600 gives
  // 0. The cast keeps the product in 64 bits.
  return int64_t(time::days_from_civil(date)) * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
}

std::optional<DateTime> DateTime::from_epoch(int64_t seconds, int64_t nanos, int offset_seconds) {
  int64_t local;
  if (__builtin_add_overflow(seconds, int64_t(offset_seconds), &local)) return std::nullopt;
  // Rounds down for times before 1970, so the rest stays within 0 to 86399: -1 gives day -1 and
  // rest 86399, which is 23:59:59.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t rest = local - days * 86400;
  const int64_t first = time::days_from_civil(time::kFirstDate), last = time::days_from_civil(time::kLastDate);
  if (days < first || days > last) return std::nullopt;
  DateTime d;
  d.date = time::civil_from_days(days);
  d.hour = int(rest / 3600);
  d.minute = int(rest / 60 % 60);
  d.second = int(rest % 60);
  d.nanos = nanos;
  d.offset_seconds = offset_seconds;
  return d;
}

Value Value::boolean(bool b) {
  Value v;
  v.type_ = Type::Boolean;
  v.bool_ = b;
  return v;
}
Value Value::number(double d) {
  Value v;
  v.type_ = Type::Number;
  v.num_ = d;
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.type_ = Type::String;
  v.text_ = std::move(s);
  return v;
}
Value Value::date(DateTime d) {
  Value v;
  v.type_ = Type::Date;
  v.date_ = d;
  return v;
}
Value Value::duration(Duration d) {
  Value v;
  v.type_ = Type::Duration;
  v.dur_ = d;
  return v;
}
Value Value::list(std::vector<Value> items) {
  Value v;
  v.type_ = Type::List;
  v.items_ = std::move(items);
  return v;
}
Value Value::error(std::string text) {
  Value v;
  v.type_ = Type::Error;
  v.text_ = std::move(text);
  return v;
}

std::string number_display(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Negative zero compares equal to 0 too, so it shows without a sign.
  if (d == 0) return "0";
  return types::number_search_text(d);
}

std::string Value::display() const {
  switch (type_) {
    case Type::Null: return {};
    case Type::Boolean: return bool_ ? "true" : "false";
    case Type::Number: return number_display(num_);
    case Type::String:
    case Type::Error: return text_;
    case Type::Date: {
      std::string s = time::day_text(date_.date);
      // Midnight shows as the bare day. Fractions of a second and the offset are not shown.
      if (date_.hour || date_.minute || date_.second)
        s += fmt::format(" {:02}:{:02}:{:02}", date_.hour, date_.minute, date_.second);
      return s;
    }
    case Type::Duration: {
      // Never made by formulas; shown plainly in seconds.
      return fmt::format("{}s", dur_.seconds);
    }
    case Type::List: {
      std::string s;
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i) s += ", ";
        s += items_[i].display();
      }
      return s;
    }
  }
  return {};
}


std::optional<DateTime> parse_date_str_in(std::string_view text, int offset_seconds) {
  std::string_view s = text::trim_unicode_ws(text);
  // The length test comes first, so the fixed positions can be read.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int year = 0, month = 0, day = 0;
  // A sign takes the place of one digit, which keeps the dashes where they are: "-044-03-15" is
  // year -44.
  if (s[0] == '-' || s[0] == '+') {
    if (!time::fixed_digits(s, 1, 3, year)) return std::nullopt;
    if (s[0] == '-') year = -year;
  } else if (!time::fixed_digits(s, 0, 4, year)) {
    return std::nullopt;
  }
  if (!time::fixed_digits(s, 5, 2, month) || !time::fixed_digits(s, 8, 2, day)) return std::nullopt;
  time::Date d{year, month, day};
  if (!time::valid(d)) return std::nullopt;
  DateTime out;
  out.date = d;
  out.offset_seconds = offset_seconds;
  if (s.size() == 10) return out;
  if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
  size_t i = 11;
  int h = 0, m = 0, sec = 0;
  if (!time::fixed_digits(s, i, 2, h) || i + 2 >= s.size() || s[i + 2] != ':' || !time::fixed_digits(s, i + 3, 2, m)) return std::nullopt;
  i += 5;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == ':') {
    if (!time::fixed_digits(s, i + 1, 2, sec)) return std::nullopt;
    i += 3;
    if (i < s.size() && s[i] == '.') {
      size_t j = i + 1, n = 0;
      // Takes at most nine digits; a tenth is left over and refused below, since it cannot start
      // an offset.
      while (j < s.size() && s[j] >= '0' && s[j] <= '9' && n < 9) {
        nanos = nanos * 10 + (s[j] - '0');
        ++j, ++n;
      }
      if (n == 0) return std::nullopt;
      // Scales to nanoseconds: ".5" reads as 5 and becomes 500000000.
      for (size_t k = n; k < 9; ++k) nanos *= 10;
      i = j;
    }
  }
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  std::optional<int> own;
  if (i < s.size()) {
    if (s[i] == 'Z' && i + 1 == s.size()) {
      own = 0;
    } else if (s[i] == '+' || s[i] == '-') {
      int oh = 0, om = 0;
      if (!time::fixed_digits(s, i + 1, 2, oh)) return std::nullopt;
      size_t j = i + 3;
      // The colon is optional and so are the minutes: "+02", "+0200" and "+02:00" all give 7200.
      if (j < s.size() && s[j] == ':') ++j;
      if (j < s.size()) {
        if (!time::fixed_digits(s, j, 2, om)) return std::nullopt;
        j += 2;
      }
      if (j != s.size() || oh > 23 || om > 59) return std::nullopt;
      own = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  out.hour = h;
  out.minute = m;
  out.second = sec;
  out.nanos = nanos;
  // "2024-01-01T10:00+02:00" read at offset 0 becomes 08:00. Near the ends of the year range the
  // shift can leave it, and then nothing is returned.
  if (own && *own != offset_seconds) {
    out.offset_seconds = *own;
    return DateTime::from_epoch(out.epoch_seconds(), nanos, offset_seconds);
  }
  return out;
}

}  // namespace norv::sheet
