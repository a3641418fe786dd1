// Chart scales: nice value ticks and calendar ticks over day numbers.
#include "core/chart/scale.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/chart/format.hpp"
#include "core/time/civil.hpp"

namespace norv::chart::scale {

namespace {

// Chooses tick positions for value axes and for axes of day numbers. ticks uses nice twice, for
// the range and then the step, and moves both ends outward to multiples of that step. time_ticks
// picks a unit from the span in days, then walks fixed day steps or leaves the work to
// month_ticks. Equal or reversed ends still give at least one tick.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// 1, 2, 5 or 10 times a power of ten near `x`: rounded up for a range, to nearest for a step.
double nice(double x, bool round) {
  // Written as a negation so that NaN also takes this exit, before log10 sees it.
  if (!(x > 0) || !std::isfinite(x)) return 1;
  double e = std::floor(std::log10(x));
  double p = std::pow(10.0, e);
  double f = x / p;
  double n;
  if (round) n = f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
  else n = f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10;
  return n * p;
}

// Rounds down where C++ division rounds towards zero: -1 by 12 gives -1, so month index -1 is
// December of year -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Ticks ticks(double low, double high, int64_t wanted) {
  int64_t n = std::clamp<int64_t>(wanted, 2, 20);
  Ticks t;
  if (!std::isfinite(low) || !std::isfinite(high)) {
    t.values = {0, 1};
    return t;
  }
  // Ends that are equal within rounding would give a zero range, so they are spread: 10 and 10
  // become 5 and 15, 0 and 0 become -1 and 1.
  if (std::fabs(high - low) <= std::max(std::fabs(high), 1.0) * kEps) {
    double p = low == 0 ? 1 : std::fabs(low) / 2;
    low -= p;
    high += p;
  } else if (low > high) {
    std::swap(low, high);
  }
  double range = nice(high - low, false);
  // For 0 to 97 with 5 wanted, the range becomes 100, 100 / 4 = 25 becomes a step of 20, and the
  // ticks run 0, 20 up to 100: six, as the count is only a target.
  double step = nice(range / static_cast<double>(n - 1), true);
  double lo = std::floor(low / step) * step, hi = std::ceil(high / step) * step;
  double kd = std::round((hi - lo) / step);
  int64_t k = std::isnan(kd) ? 0 : static_cast<int64_t>(std::clamp(kd, 0.0, 64.0));
  // Decimals needed by the step: 0.2 gives 1, so clean turns 0.6000000000000001 back into 0.6.
  int dp = static_cast<int>(std::clamp(-std::floor(std::log10(step)), 0.0, 12.0));
  double m = std::pow(10.0, dp);
  auto clean = [&](double v) { return step > 0 ? std::round(v * m) / m : v; };
  for (int64_t i = 0; i <= k; ++i) t.values.push_back(clean(lo + static_cast<double>(i) * step));
  t.low = clean(lo);
  t.high = clean(hi);
  return t;
}

std::vector<int64_t> month_ticks(int64_t low, int64_t high, int64_t step) {
  if (low < format::kFirstDay || low > format::kLastDay || step <= 0) return {low};
  time::Date d = time::civil_from_days(low);
  int64_t idx = static_cast<int64_t>(d.year) * 12 + (d.month - 1);
  // Aligning to the grid puts quarter ticks on January, April, July and October wherever low
  // falls.
  idx = floor_div(idx, step) * step;
  std::vector<int64_t> out;
  for (int i = 0; i < 256; ++i, idx += step) {
    int64_t year = floor_div(idx, 12);
    int month = static_cast<int>(idx - year * 12) + 1;
    if (year > 9999) break;
    if (year < -9999) continue;
    int64_t day = time::days_from_civil({static_cast<int>(year), month, 1});
    if (day > high) break;
    if (day >= low) out.push_back(day);
  }
  if (out.empty()) out.push_back(low);
  return out;
}

TimeTicks time_ticks(int64_t a, int64_t b, int64_t wanted) {
  int64_t n = std::clamp<int64_t>(wanted, 2, 20);
  TimeTicks t;
  t.low = std::min(a, b);
  t.high = std::max(a, b);
  if (t.low == t.high) {
    t.days = {t.low};
    t.high = t.low + 1;
    return t;
  }
  int64_t span = t.high - t.low;
  int64_t day_step = 0, months = 0;
  if (span >= 2 && span <= n) day_step = 1, t.unit = TimeUnit::Day;
  else if (span >= 4 && span / 2 <= n) day_step = 2, t.unit = TimeUnit::Day;
  else if (span >= 14 && span / 7 <= n) day_step = 7, t.unit = TimeUnit::Week;
  else if (span >= 28 && span / 14 <= n) day_step = 14, t.unit = TimeUnit::Week;
  else if (span >= 60 && span / 30 <= n) months = 1, t.unit = TimeUnit::Month;
  else if (span >= 180 && span / 90 <= n) months = 3, t.unit = TimeUnit::Quarter;
  else if (span >= 720 && span / 360 <= n) months = 12, t.unit = TimeUnit::Year;
  else months = 12 * std::max<int64_t>((span / 365) / n, 1), t.unit = TimeUnit::Year;
  if (day_step) {
    for (int64_t d = t.low; d <= t.high; d += day_step) t.days.push_back(d);
  } else {
    t.days = month_ticks(t.low, t.high, months);
  }
  return t;
}

}  // namespace norv::chart::scale
