// Chart scales: nice value ticks for a value axis, and calendar ticks (days, weeks, months,
// quarters, years) for an axis of day numbers. Pure functions, no locale.
#pragma once

#include <cstdint>
#include <vector>

namespace norv::chart::scale {

struct Ticks {
  double low = 0, high = 1;
  std::vector<double> values;
};

enum class TimeUnit { Day, Week, Month, Quarter, Year };

struct TimeTicks {
  std::vector<int64_t> days;
  int64_t low = 0, high = 0;
  TimeUnit unit = TimeUnit::Day;
};

// Ticks over low .. high at about `wanted` (2 to 20) steps of 1, 2 or 5 times a power of ten.
Ticks ticks(double low, double high, int64_t wanted);
TimeTicks time_ticks(int64_t a, int64_t b, int64_t wanted);
// The first days of the months low .. high on a grid of `step` months.
std::vector<int64_t> month_ticks(int64_t low, int64_t high, int64_t step);

}  // namespace norv::chart::scale
