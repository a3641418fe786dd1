// The date pattern language of daily-note names and templates (YYYY, MM, Do, dddd, [literal]):
// a formatter and a strict parser over proleptic Gregorian dates from -9999 to 9999. Fixed
// English names, no locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time/civil.hpp"

namespace norv::time {

enum class Field { Literal, YYYY, YY, MMMM, MMM, MM, M, Do, DD, D, dddd, ddd, WW, ww, W, HH, mm };

struct Token {
  Field field = Field::Literal;
  std::string text;  // the literal text
  bool operator==(const Token&) const = default;
};

std::vector<Token> tokenize(std::string_view pattern);
std::string format(const Date& date, const std::optional<TimeOfDay>& time, std::string_view pattern);
std::optional<Date> parse(std::string_view text, std::string_view pattern);

}  // namespace norv::time
