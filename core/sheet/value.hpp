// The dynamic value of sheet cells and formulas: what a formula computes, what a literal cell text
// types to, and how both are shown. Kept small and self-contained so that the formula engine,
// export and the readers agree on one form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time/civil.hpp"

namespace norv::sheet {

// A calendar date and a time of day at a UTC offset (the wall-clock reading at that offset).
struct DateTime {
  time::Date date;
  int hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  int offset_seconds = 0;
  bool operator==(const DateTime&) const = default;
  // Seconds since 1970-01-01T00:00:00Z.
  int64_t epoch_seconds() const;
  // The same instant as wall clock at `offset_seconds`; nothing outside -9999..9999.
  static std::optional<DateTime> from_epoch(int64_t seconds, int64_t nanos, int offset_seconds);
};

struct Duration {
  int64_t seconds = 0;
  int64_t nanos = 0;
  int64_t months = 0;
  bool operator==(const Duration&) const = default;
};

class Value {
 public:
  enum class Type : uint8_t { Null, Boolean, Number, String, Date, Duration, List, Error };

  Value() = default;
  static Value null() { return {}; }
  static Value boolean(bool b);
  static Value number(double d);
  static Value string(std::string s);
  static Value date(DateTime d);
  static Value duration(Duration d);
  static Value list(std::vector<Value> items);
  static Value error(std::string text);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_error() const { return type_ == Type::Error; }
  bool is_error(std::string_view text) const { return type_ == Type::Error && text_ == text; }
  bool as_bool() const { return bool_; }
  double as_number() const { return num_; }
  // The text of a String or an Error.
  const std::string& text() const { return text_; }
  const DateTime& as_date() const { return date_; }
  const Duration& as_duration() const { return dur_; }
  const std::vector<Value>& items() const { return items_; }

  // The text under which the program shows the value.
  std::string display() const;
  bool operator==(const Value&) const = default;

 private:
  Type type_ = Type::Null;
  bool bool_ = false;
  double num_ = 0;
  std::string text_;
  DateTime date_;
  Duration dur_;
  std::vector<Value> items_;
};

// Number display: whole numbers below 10^15 as integers, others in the shortest round-trip form
// without an exponent; NaN and the infinities by name.
std::string number_display(double d);

// A date or date-time text (YYYY-MM-DD, then "T" or a blank, a time and an optional offset) read at
// `offset_seconds`; nothing for any other text or an impossible date.
std::optional<DateTime> parse_date_str_in(std::string_view text, int offset_seconds);

}  // namespace norv::sheet
