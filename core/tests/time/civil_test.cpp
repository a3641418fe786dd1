// Calendar arithmetic: day numbers, weekdays, and moving by days and months within -9999..9999.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/time/civil.hpp"

namespace norv::time {
namespace {

// Checks day numbers counted from 1970-01-01 in both directions, then moves by days and months up
// to the limits. One table row feeds days_from_civil, civil_from_days and weekday, so the two
// conversions must undo each other on those dates. Moves past the range end in different ways:
// add_days gives no date, add_days_clamped stops at the edge and add_months hands back its input.
TEST(CivilDays, RoundTripsAndWeekdays) {
  struct Case {
    Date d;
    long long days;
    int weekday;  // 0 = Monday
  };
  // Year 0 exists, so 31 December of year -1 is day -719529, right before 1 January of year 0 at
  // -719528.
  const Case cases[] = {
      {{1970, 1, 1}, 0, 3},          {{1969, 12, 31}, -1, 2},       {{2000, 2, 29}, 11016, 1},
      {{2000, 3, 1}, 11017, 2},      {{0, 1, 1}, -719528, 5},       {{-1, 12, 31}, -719529, 4},
      {{-9999, 1, 1}, -4371587, 0},  {{9999, 12, 31}, 2932896, 4},  {{2024, 5, 6}, 19849, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.d), c.days) << day_text(c.d);
    EXPECT_EQ(civil_from_days(c.days), c.d) << c.days;
    EXPECT_EQ(weekday(c.d), c.weekday) << day_text(c.d);
  }
  EXPECT_EQ(add_days({9999, 12, 30}, 1), (Date{9999, 12, 31}));
  EXPECT_EQ(add_days({9999, 12, 31}, 1), std::nullopt);
  EXPECT_EQ(add_days({-9999, 1, 1}, -1), std::nullopt);
  // 2024-01-01 is day 19723, and adding INT64_MAX to that would overflow a signed 64-bit sum, so
  // the count has to be refused without doing the addition.
  EXPECT_EQ(add_days({2024, 1, 1}, INT64_MAX), std::nullopt);
  EXPECT_FALSE(valid({2025, 2, 29}));
  EXPECT_FALSE(valid({10000, 1, 1}));
  EXPECT_TRUE(valid({-9999, 2, 28}));
}

TEST(DateHelpers, Cases) {
  EXPECT_EQ(day_text({2024, 3, 7}), "2024-03-07");
  // The minus sign counts towards the four characters of the year, hence -044 and not -0044.
  EXPECT_EQ(day_text({-44, 3, 15}), "-044-03-15");
  EXPECT_EQ(day_text({12, 1, 2}), "0012-01-02");
  struct Case {
    const char* name;
    Date got, want;
  };
  // The day is cut to the length of the month reached: 31 January 2024 plus one month is 29
  // February.
  const Case cases[] = {
      {"month end clamps in leap year", add_months({2024, 1, 31}, 1), {2024, 2, 29}},
      {"back over a year", add_months({2024, 1, 31}, -1), {2023, 12, 31}},
      {"year out of range unchanged", add_months({9999, 12, 15}, 1), {9999, 12, 15}},
      {"minus a year from leap day", add_months({2024, 2, 29}, -12), {2023, 2, 28}},
      {"negative years", add_months({-1, 1, 15}, -13), {-3, 12, 15}},
      {"days stop at the last day", add_days_clamped({9999, 12, 30}, 5), {9999, 12, 31}},
      {"days stop at the first day", add_days_clamped({-9999, 1, 2}, -5), {-9999, 1, 1}},
      {"huge counts saturate", add_days_clamped({2024, 1, 1}, INT64_MAX), {9999, 12, 31}},
      {"ordinary", add_days_clamped({2024, 2, 28}, 2), {2024, 3, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace norv::time
