// Numbers as text: the shortest decimal digits that read back as the same double, and where
// the decimal point goes among them. Every plain-number text (search text, messages, edits) and
// the JSON writer's float form place the digits here; byte counts as people read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norv::text {

// The shortest round-trip digits of a finite, non-zero `d` (no sign, no point) and the decimal
// exponent of the first digit: 1234.5 is {"12345", 3}, 0.05 is {"5", -2}.
struct Digits {
  bool negative = false;
  std::string digits;
  int exp = 0;
};
Digits shortest_digits(double d);

// Appends `digits` with `point` of them before the decimal point and no exponent: "0.00ddd" when
// `point` is not positive, "ddd00" when it reaches past the digits, else "dd.ddd".
void append_plain_digits(std::string& out, std::string_view digits, int point);

// A number as the shortest decimal that reads back as it, written out without an exponent; whole
// numbers below 1e15 carry no fraction; "NaN", "inf" and "-inf" for the rest.
std::string number(double d);

// "{n} B" below 1024, else one decimal place and KB, MB, GB or TB.
std::string size_text(uint64_t bytes);

}  // namespace norv::text
