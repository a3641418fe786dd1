// Tests of base dates and durations: parsing, formatting, month shifts and overflow.
#include "core/bases/dates.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "core/bases/datetime.hpp"

namespace norv::bases {
namespace {

// Runs the date and duration functions over tables of inputs and compares the results mostly as
// text. An expectation of nullptr or nullopt means the call must return an empty optional. Parsed
// dates are rendered in full by iso, offset included, while shifted dates go through format_date,
// which hides midnight. The offset's sign is printed apart from its absolute hours and minutes, so
// -5400 seconds reads -01:30.
std::string iso(const DateTime& d) {
  int off = d.offset_seconds;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}{}{:02}:{:02}", d.year, d.month, d.day, d.hour, d.minute,
                     d.second, d.nanos, off < 0 ? '-' : '+', std::abs(off) / 3600, std::abs(off) / 60 % 60);
}

// Text without an offset is taken to be in the zone passed in, here +02:00. Text with its own
// offset is converted to that zone: 10:30 at +05:30 is 05:00 UTC, so 07:00 is expected.
TEST(ParseDate, Cases) {
  constexpr int kPlus2 = 7200;
  struct Case {
    const char* text;
    const char* want;  // nullptr = not a date
  };
  // Surrounding whitespace is accepted, the no-break space included. Fields have a fixed width,
  // but a sign may take the place of a digit, so "+024" is year 24. A tenth fraction digit is
  // dropped without rounding. The 9999 row fails because 23:00 at -05:00 is already year 10000 in
  // UTC.
  const Case cases[] = {
      {"2024-02-30", nullptr},
      {"2024-1-5", nullptr},
      {" \u00a02024-01-05 ", "2024-01-05T00:00:00.000000000+02:00"},
      {"2024-01-05T10:30", "2024-01-05T10:30:00.000000000+02:00"},
      {"2024-01-05 10:30:15.5", "2024-01-05T10:30:15.500000000+02:00"},
      {"2024-01-05T10", nullptr},
      {"2024-01-05T10:30:00Z", "2024-01-05T12:30:00.000000000+02:00"},
      {"2024-01-05T10:30:00+05:30", "2024-01-05T07:00:00.000000000+02:00"},
      {"2024-01-05T10:30:00+0530", "2024-01-05T07:00:00.000000000+02:00"},
      {"2024-01-05T10:30:00-01", "2024-01-05T13:30:00.000000000+02:00"},
      {"2024-01-05T10:30:00+26:00", nullptr},
      {"2024-01-05T10:30:00+5", nullptr},
      {"2024-01-05T24:00", nullptr},
      {"2024-01-05T10:60", nullptr},
      {"2024-01-05T10:30:15.", nullptr},
      {"2024-01-05T10:30:15.1234567899", "2024-01-05T10:30:15.123456789+02:00"},
      {"2024-01-05T10:30:15.12x", nullptr},
      {"2024-01-05T1:2:3:4", nullptr},
      {"2024-01-05X10:30", nullptr},
      {"+024-01-05", "0024-01-05T00:00:00.000000000+02:00"},
      {"-044-03-15", "-044-03-15T00:00:00.000000000+02:00"},
      {"2024-+1-05", "2024-01-05T00:00:00.000000000+02:00"},
      {"9999-12-31T23:00-05:00", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto d = parse_date_str_in(c.text, kPlus2);
    if (!c.want) {
      // The streamed message is evaluated only when the check fails, which is when d holds a
      // value, so the dereference is valid.
      EXPECT_FALSE(d) << c.text << " gave " << iso(*d);
      continue;
    }
    // ASSERT leaves the whole test on failure, which keeps an empty d from being dereferenced
    // below.
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(iso(*d), c.want) << c.text;
  }
}

// The defaults give midnight UTC. Fields are stored unchecked, so the caller must pass a real
// date.
DateTime at(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ns = 0, int off = 0) {
  DateTime t;
  t.year = y, t.month = m, t.day = d, t.hour = h, t.minute = mi, t.second = s, t.nanos = ns, t.offset_seconds = off;
  return t;
}

// The time is left out when hour, minute and second are zero, even if nanoseconds are not. The
// minus sign of a negative year counts towards the four characters.
TEST(FormatDate, OmitsMidnight) {
  EXPECT_EQ(format_date(at(2024, 1, 5, 0, 0, 0, 250'000'000)), "2024-01-05");
  EXPECT_EQ(format_date(at(2024, 1, 5, 13, 45)), "2024-01-05 13:45:00");
  EXPECT_EQ(format_date(at(-5, 1, 5)), "-005-01-05");
}

// The day is cut to the last one of the target month: 31 January plus one month is 29 February in
// 2024 but 28 February in 2023. The time of day is kept.
TEST(ShiftMonths, Cases) {
  struct Case {
    DateTime from;
    int months;
    const char* want;  // nullptr = out of range
  };
  // Years run from -9999 to 9999, and a step past either end gives no result. INT32_MIN must be
  // refused in the same way, not wrap around.
  const Case cases[] = {
      {at(2024, 1, 31), 1, "2024-02-29"},  {at(2023, 1, 31), 1, "2023-02-28"}, {at(2024, 3, 15), -14, "2023-01-15"},
      {at(2024, 3, 31), -1, "2024-02-29"}, {at(2024, 3, 31, 5), 0, "2024-03-31 05:00:00"},
      {at(9999, 12, 1), 1, nullptr},       {at(-9999, 1, 1), -1, nullptr},
      {at(2024, 1, 1), INT32_MIN, nullptr},
  };
  for (const auto& c : cases) {
    auto d = shift_months(c.from, c.months);
    if (!c.want) {
      EXPECT_FALSE(d) << c.months;
      continue;
    }
    ASSERT_TRUE(d) << c.months;
    EXPECT_EQ(format_date(*d), c.want) << c.months;
  }
}

TEST(FormatDuration, Cases) {
  struct Case {
    Span s;
    const char* want;
  };
  // Spans hold months, seconds and nanoseconds in that order; 90061 seconds is 86400 + 3600 + 60 +
  // 1. Milliseconds appear when they stand alone but are dropped after 61 seconds. INT64_MIN has
  // no positive int64 counterpart, so its digits need an unsigned magnitude.
  const Case cases[] = {
      {{0, 0, 0}, "0s"},
      {{0, 90061, 0}, "1d 1h 1m 1s"},
      {{1, 3 * 86400, 0}, "1mo 3d"},
      {{0, -3600, 0}, "-1h"},
      {{0, 0, 250'000'000}, "250ms"},
      {{0, 61, 500'000'000}, "1m 1s"},
      {{0, -26 * 3600, 0}, "-1d 2h"},
      {{1, -86400, 0}, "1mo 1d"},
      {{0, INT64_MIN, 0}, "-106751991167300d 15h 30m 8s"},
      {{INT32_MIN, 0, 0}, "-2147483648mo"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.s), c.want) << c.want;
}

// Nanoseconds stay below one second and share the sign of the seconds: 1.6s + 0.6s becomes {2,
// 200000000}, and -1s + 0.5s becomes {0, -500000000}.
TEST(SpanArithmetic, NormalisesAndChecksOverflow) {
  EXPECT_EQ(Span({0, 1, 600'000'000}).checked_add({0, 0, 600'000'000}), (Span{0, 2, 200'000'000}));
  EXPECT_EQ(Span({0, -1, 0}).checked_add({0, 0, 500'000'000}), (Span{0, 0, -500'000'000}));
  EXPECT_EQ(Span({0, 1, 0}).checked_sub({0, 0, 500'000'000}), (Span{0, 0, 500'000'000}));
  EXPECT_FALSE(Span({0, INT64_MAX, 0}).checked_add({0, 1, 0}));
  EXPECT_FALSE(Span({INT32_MAX, 0, 0}).checked_add({1, 0, 0}));
  // Here the overflow comes from the carry: the nanoseconds add up to one more second, which
  // INT64_MAX can't take.
  EXPECT_FALSE(Span({0, INT64_MAX, 999'999'999}).checked_add({0, 0, 1}));
}

TEST(ParseDuration, Cases) {
  struct Case {
    const char* text;
    std::optional<Span> want;
  };
  // Units are case-sensitive: "M" is months and "m" minutes. One space may separate number and
  // unit. The P form needs its T, may sit inside other text and loses fractions, so PT1.5H is 3600
  // seconds. Two rows overflow after the number was read: INT64_MAX minutes times 60, and
  // 200000000 years times 12 as 32-bit months.
  const Case cases[] = {
      {"3d", Span{0, 259200, 0}},
      {"-2 weeks", Span{0, -1209600, 0}},
      {"1M", Span{1, 0, 0}},
      {"1m", Span{0, 60, 0}},
      {"2y", Span{24, 0, 0}},
      {"1 day", Span{0, 86400, 0}},
      {"1days", Span{0, 86400, 0}},
      {"5 seconds", Span{0, 5, 0}},
      {"1 Day", std::nullopt},
      {"1.5h", std::nullopt},
      {"d", std::nullopt},
      {" 1d", std::nullopt},
      {"1d ", std::nullopt},
      {"1  d", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"9223372036854775807m", std::nullopt},
      {"3000000000M", std::nullopt},
      {"PT1H30M", Span{0, 5400, 0}},
      {"P1Y2M3DT4H", Span{14, 273600, 0}},
      {"P1D", std::nullopt},
      {"P1DT", Span{0, 86400, 0}},
      {"xx PT1.5H yy", Span{0, 3600, 0}},
      {"P99999999999999999999YT", Span{0, 0, 0}},
      {"P200000000YT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.want) << c.text;
}

TEST(DurationFromSeconds, Cases) {
  EXPECT_EQ(duration_from_seconds(1.5), (Span{0, 1, 500'000'000}));
  EXPECT_EQ(duration_from_seconds(-1.5), (Span{0, -1, -500'000'000}));
  // The fraction rounds to 1000000000 nanoseconds, which has to be carried into a full second to
  // keep the nanoseconds in range.
  EXPECT_EQ(duration_from_seconds(0.9999999999), (Span{0, 1, 0}));
  EXPECT_FALSE(duration_from_seconds(NAN));
  EXPECT_FALSE(duration_from_seconds(INFINITY));
  EXPECT_FALSE(duration_from_seconds(1e19));
  EXPECT_FALSE(duration_from_seconds(-1e19));
}

TEST(FormatPattern, Cases) {
  DateTime d = at(2024, 1, 7, 9, 5, 3, 42'000'000, 3600);
  struct Case {
    const char* pattern;
    const char* want;
  };
  // The longest token wins from the left, so "YYY" is "YY" followed by "Y", giving 24 and 2024.
  // Bracketed text is copied literally, also when the bracket is never closed. "X" removes the
  // offset first: 09:05:03 at +01:00 counts as 08:05:03 UTC.
  const Case cases[] = {
      {"YYYY-MM-DD", "2024-01-07"},
      {"dddd, MMMM Do", "Sunday, January 7th"},
      {"ddd dd d E", "Sun Su 0 7"},
      {"h:mm A", "9:05 AM"},
      {"SSS SS S", "042 04 0"},
      {"Z ZZ", "+01:00 +0100"},
      {"[Week] W, GGGG", "Week 1, 2024"},
      {"YYY", "242024"},
      {"", ""},
      {"[]-", "-"},
      {"[open", "open"},
      {"Q Mo MMM DDDD DDD do e", "1 1st Jan 007 7 0th 0"},
      {"HH H kk k hh a", "09 9 09 9 09 am"},
      {"X x", "1704614703 1704614703042"},
      {"Wo wo WW ww", "1st 1st 01 01"},
      {"% #", "% #"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_pattern(d, c.pattern), c.want) << c.pattern;
  // At midnight "k" shows 24 and "h" shows 12, where "H" would show 0.
  EXPECT_EQ(format_pattern(at(2024, 1, 1, 0), "k h"), "24 12");
  // ISO weeks belong to the year of their Thursday. Friday 1 January 2021 therefore falls in week
  // 53 of 2020, and Monday 30 December 2024 in week 1 of 2025.
  EXPECT_EQ(format_pattern(at(2021, 1, 1), "W GGGG"), "53 2020");
  EXPECT_EQ(format_pattern(at(2024, 12, 30), "W GGGG"), "1 2025");
  EXPECT_EQ(format_pattern(at(2024, 1, 1, 13), "A a h"), "PM pm 1");
  EXPECT_EQ(format_pattern(at(2024, 1, 1, 0, 0, 0, 0, -5400), "Z"), "-01:30");
  // The two-digit year is a non-negative remainder: -5 modulo 100 is 95.
  EXPECT_EQ(format_pattern(at(-5, 3, 1), "YYYY YY Y"), "-005 95 -5");
  EXPECT_EQ(format_pattern(at(2024, 1, 11), "Do"), "11th");
  EXPECT_EQ(format_pattern(at(-9999, 1, 1), "W GGGG E DDDD"), "1 -9999 1 001");
  // This week ends in year 10000, so the week number must be found without building a date outside
  // the range.
  EXPECT_EQ(format_pattern(at(9999, 12, 31), "W GGGG E DDDD"), "52 9999 5 365");
  EXPECT_EQ(format_pattern(at(2024, 1, 22), "Do"), "22nd");
}

TEST(AddDuration, MonthsThenTime) {
  // The month step is clamped to 29 February, then the 3600 seconds are added.
  auto d = add_duration(at(2024, 1, 31), Span{1, 3600, 0});
  ASSERT_TRUE(d);
  EXPECT_EQ(format_date(*d), "2024-02-29 01:00:00");
  EXPECT_FALSE(add_duration(at(9999, 12, 31, 23), Span{0, 3600, 0}));
  EXPECT_FALSE(add_duration(at(2024, 1, 1), Span{0, INT64_MAX, 999'999'999}));
  // The difference is the first date minus the second, in seconds with the months left at zero.
  // February 2024 has 29 days.
  EXPECT_EQ(date_difference(at(2024, 3, 1), at(2024, 2, 1)), (Span{0, 29 * 86400, 0}));
  EXPECT_EQ(date_difference(at(2024, 1, 1, 0, 0, 0, 0), at(2024, 1, 1, 0, 0, 1, 500'000'000)), (Span{0, -1, -500'000'000}));
}

}  // namespace
}  // namespace norv::bases
