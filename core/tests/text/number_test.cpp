// Shortest digits and their placement, the pieces every number text is built from.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/text/number.hpp"

using norv::text::append_plain_digits;
using norv::text::number;
using norv::text::shortest_digits;

TEST(NumberText, ShortestDigits) {
  struct Case { double d; bool negative; const char* digits; int exp; };
  // The exponent belongs to the first digit, as in scientific notation: 1234.5 is 1.2345e3, so
  // digits "12345" go with 3. 5e-324 is the smallest positive double, where a single digit is
  // enough to identify the value.
  for (auto c : {Case{1234.5, false, "12345", 3}, Case{0.05, false, "5", -2}, Case{-2.5e-7, true, "25", -7},
                 Case{1e300, false, "1", 300}, Case{0.1, false, "1", -1}, Case{5e-324, false, "5", -324}}) {
    auto s = shortest_digits(c.d);
    EXPECT_EQ(s.negative, c.negative) << c.d;
    EXPECT_EQ(s.digits, c.digits) << c.d;
    EXPECT_EQ(s.exp, c.exp) << c.d;
  }
}

TEST(NumberText, Placement) {
  struct Case { const char* digits; int point; const char* want; };
  // The point is how many digits stand before the decimal point, one more than the exponent
  // shortest_digits reports. Zero or less puts that many zeros after "0.", and a point past the
  // last digit pads with zeros, so 5 turns "125" into "12500".
  for (auto c : {Case{"125", -2, "0.00125"}, Case{"125", 0, "0.125"}, Case{"125", 1, "1.25"}, Case{"125", 3, "125"},
                 Case{"125", 5, "12500"}}) {
    std::string out = "x";
    append_plain_digits(out, c.digits, c.point);
    EXPECT_EQ(out, std::string("x") + c.want) << c.digits << " " << c.point;
  }
}

TEST(NumberText, Plain) {
  struct Case { double d; const char* want; };
  const double inf = std::numeric_limits<double>::infinity();
  // Negative zero loses its sign, and large values are written out in full without an exponent.
  for (auto c : {Case{std::nan(""), "NaN"}, Case{inf, "inf"}, Case{-inf, "-inf"}, Case{0.0, "0"}, Case{-0.0, "0"},
                 Case{42.0, "42"}, Case{-7.0, "-7"}, Case{1e16, "10000000000000000"}, Case{0.00125, "0.00125"},
                 Case{-1.5e17, "-150000000000000000"}, Case{123456789012345.6, "123456789012345.6"}})
    EXPECT_EQ(number(c.d), c.want) << c.want;
}
