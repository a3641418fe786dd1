// The date pattern language of daily-note names and templates (YYYY, MM, Do, dddd, [literal]):
// a formatter and a strict parser over proleptic Gregorian dates from -9999 to 9999. Fixed
// English names, no locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::datefmt {

struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  bool operator==(const TimeOfDay&) const = default;
};

enum class Field { Literal, YYYY, YY, MMMM, MMM, MM, M, Do, DD, D, dddd, ddd, WW, ww, W, HH, mm };

struct Token {
  Field field = Field::Literal;
  std::string text;  // the literal text
  bool operator==(const Token&) const = default;
};

std::vector<Token> tokenize(std::string_view pattern);
std::string format(const Date& date, const std::optional<TimeOfDay>& time, std::string_view pattern);
std::optional<Date> parse(std::string_view text, std::string_view pattern);

// Reads between min and max leading ASCII digits; advances `in` on success.
std::optional<int> take_digits(std::string_view& in, size_t min, size_t max);
// The index of the name `in` begins with (ASCII case-insensitive; short compares three letters);
// the longest match wins, the later among equals. Advances `in` on success.
std::optional<size_t> match_name(std::string_view& in, const std::vector<std::string_view>& names, bool short_form);

// Calendar helpers shared by the date code.
bool is_leap(int year);
int days_in_month(int year, int month);
bool valid(const Date& d);
// Days since 1970-01-01 and back.
long long days_from_civil(const Date& d);
Date civil_from_days(long long days);
// 0 = Monday ... 6 = Sunday.
int weekday(const Date& d);
int iso_week(const Date& d);
// The next or previous day, or nothing outside -9999..9999.
std::optional<Date> add_days(const Date& d, long long n);

}  // namespace norv::datefmt
