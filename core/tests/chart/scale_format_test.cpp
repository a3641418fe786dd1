// Tests of chart ticks (value and calendar) and of axis texts.
#include <gtest/gtest.h>

#include <cmath>

#include "core/chart/format.hpp"
#include "core/chart/scale.hpp"
#include "core/time/civil.hpp"

using namespace norv::chart;

namespace {
// Turns a civil date into the day number the tick and label functions take; months count from 1.
int64_t day(int y, int m, int d) { return norv::time::days_from_civil({y, m, d}); }
}  // namespace

TEST(ChartTicks, WorkedValues) {
  // Ends and ticks are compared as exact doubles, without tolerance, so rounding residue in a tick
  // such as 0.003 fails the case.
  struct Case { double lo, hi; int n; double nlo, nhi; std::vector<double> ticks; };
  // The wanted count is a goal, not a limit: 0..97 with 5 wanted takes step 20, widens the top to
  // 100 and yields six ticks. Equal ends have no span, so 3..3 widens to 1..5 and 0..0 to -1..1.
  for (const auto& c : {Case{0, 97, 5, 0, 100, {0, 20, 40, 60, 80, 100}},
                        Case{3, 3, 5, 1, 5, {1, 2, 3, 4, 5}},
                        Case{0, 0, 5, -1, 1, {-1, -0.5, 0, 0.5, 1}},
                        Case{-12.5, 130, 6, -50, 150, {-50, 0, 50, 100, 150}},
                        Case{0.001, 0.0042, 5, 0.001, 0.005, {0.001, 0.002, 0.003, 0.004, 0.005}},
                        Case{1000000, 3200000, 5, 1000000, 4000000, {1000000, 2000000, 3000000, 4000000}},
                        Case{5, 2, 5, 2, 5, {2, 3, 4, 5}},  // ends put in order
                        Case{0, 97, 0, 0, 100, {0, 100}}, Case{0, 97, 1, 0, 100, {0, 100}}}) {
    auto t = scale::ticks(c.lo, c.hi, c.n);
    EXPECT_EQ(t.low, c.nlo) << c.lo << ".." << c.hi;
    EXPECT_EQ(t.high, c.nhi) << c.lo << ".." << c.hi;
    EXPECT_EQ(t.values, c.ticks) << c.lo << ".." << c.hi;
  }
  // 50 wanted behaves as 20; non-finite ends give exactly 0 and 1.
  EXPECT_EQ(scale::ticks(0, 97, 50).values, scale::ticks(0, 97, 20).values);
  auto inf = scale::ticks(0, INFINITY, 5);
  EXPECT_EQ(inf.values, (std::vector<double>{0, 1}));
  EXPECT_EQ(inf.low, 0);
  EXPECT_EQ(inf.high, 1);
  EXPECT_EQ(scale::ticks(NAN, 1, 5).values, (std::vector<double>{0, 1}));
  // The span of 2e300 is still finite, so the 0 and 1 fallback is not what is tested here, just a
  // bound on the list's size.
  EXPECT_LE(scale::ticks(-1e300, 1e300, 20).values.size(), 65u);
}

TEST(ChartTicks, Calendar) {
  // 1 January lies before the first day and is left out; the month starts from February to June
  // make the five wanted.
  auto monthly = scale::time_ticks(day(2024, 1, 15), day(2024, 6, 20), 5);
  EXPECT_EQ(monthly.unit, scale::TimeUnit::Month);
  std::vector<std::string> labels;
  for (auto d : monthly.days) labels.push_back(format::day(d, monthly.unit));
  EXPECT_EQ(labels, (std::vector<std::string>{"Feb 2024", "Mar 2024", "Apr 2024", "May 2024", "Jun 2024"}));

  // Both ends count, so 1 to 11 March gives 11 ticks, which fit in the 20 wanted.
  auto daily = scale::time_ticks(day(2024, 3, 1), day(2024, 3, 11), 20);
  EXPECT_EQ(daily.unit, scale::TimeUnit::Day);
  EXPECT_EQ(daily.days.size(), 11u);
  EXPECT_EQ(format::day(daily.days[4], daily.unit), "5 Mar");

  // The same 11 days with 4 wanted leave one tick, placed on the first day itself and not on a
  // year start.
  auto fallback = scale::time_ticks(day(2024, 3, 1), day(2024, 3, 11), 4);
  EXPECT_EQ(fallback.unit, scale::TimeUnit::Year);
  EXPECT_EQ(fallback.days, (std::vector<int64_t>{day(2024, 3, 1)}));
  EXPECT_EQ(format::day(fallback.days[0], fallback.unit), "2024");

  auto single = scale::time_ticks(day(2024, 3, 1), day(2024, 3, 1), 5);
  EXPECT_EQ(single.days, (std::vector<int64_t>{day(2024, 3, 1)}));
  // The high end lies one day past the only tick, so the range keeps a width.
  EXPECT_EQ(single.high, day(2024, 3, 1) + 1);

  // Quarters start in January, April, July and October whatever the first day.
  for (auto d : scale::month_ticks(day(2023, 2, 17), day(2025, 11, 2), 3)) {
    auto c = norv::time::civil_from_days(d);
    EXPECT_EQ(c.day, 1);
    // April gives (4 - 1) % 3 = 0. Counting quarters from February, the first day's month, would
    // give 1 and fail.
    EXPECT_EQ((c.month - 1) % 3, 0) << c.month;
  }
}

TEST(ChartFormat, Texts) {
  struct Case { double v; int d; const char* want; };
  // The second number is the most decimals shown, not a fixed count: 0.1 gets no padding zeros. A
  // negative value that rounds to zero also loses its minus sign.
  for (auto c : {Case{1234567.891, 3, "1,234,567.891"}, Case{0.1, 3, "0.1"}, Case{-1200, 3, "-1,200"},
                 Case{-0.0001, 3, "0"}, Case{1000.5, 3, "1,000.5"}, Case{-0.0004, 3, "0"}})
    EXPECT_EQ(format::grouped(c.v, c.d), c.want) << c.v;
  EXPECT_EQ(format::grouped(INFINITY, 3), "");
  EXPECT_EQ(format::number(25000, 50000), "25k");
  EXPECT_EQ(format::number(12500, 50000), "12.5k");
  EXPECT_EQ(format::number(2500, 5000), "2,500");
  // Rounding carries into a fourth digit, so the separator has to be placed after rounding.
  EXPECT_EQ(format::number(999.9996, 100), "1,000");
  EXPECT_EQ(format::number(3.2e9, 1e10), "3.2B");
  EXPECT_EQ(format::number(4.5e6, 1e7), "4.5M");
  EXPECT_EQ(format::currency_prefix("  usd "), "$");
  // A code without a symbol is kept in capitals and followed by a space, while a symbol such as $
  // touches the number.
  EXPECT_EQ(format::currency_prefix("x"), "X ");
  EXPECT_EQ(format::currency_prefix("chf"), "CHF ");
  EXPECT_EQ(format::currency_prefix("inr"), "\u20B9");
  EXPECT_EQ(format::currency_prefix(""), "");
  EXPECT_EQ(format::value(0.1234, AxisFormat::Percent, {}, 1), "12.34%");
  EXPECT_EQ(format::value(1250, AxisFormat::Currency, std::string("USD"), 5000), "$1,250");
  EXPECT_EQ(format::value(12500, AxisFormat::Currency, std::string("EUR"), 50000), "\u20AC12.5k");
  EXPECT_EQ(format::value(12, AxisFormat::Currency, std::string("CHF"), 100), "CHF 12");
  EXPECT_EQ(format::value(12, AxisFormat::None, {}, 100), "");
  EXPECT_EQ(format::value(12, AxisFormat::Date, {}, 100), "12");
  EXPECT_EQ(format::iso(day(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(format::iso(day(987, 11, 30)), "0987-11-30");
  // Weeks share the day label and quarters the month label.
  EXPECT_EQ(format::day(day(2024, 3, 5), scale::TimeUnit::Week), "5 Mar");
  EXPECT_EQ(format::day(day(2024, 3, 5), scale::TimeUnit::Quarter), "Mar 2024");
  EXPECT_EQ(format::day(format::kLastDay + 1, scale::TimeUnit::Day), "");
  EXPECT_EQ(format::iso(format::kFirstDay - 1), "");
}
