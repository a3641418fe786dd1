// Float-to-integer conversions of the expression language. A raw cast of a double outside the
// target range is undefined behaviour, so every count, index and limit taken from a Number goes
// through here: truncated toward zero, NaN as 0, out-of-range magnitudes pinned to the ends.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace norv::bases {

template <class Int>
Int saturate_cast(double x) {
  if (std::isnan(x)) return 0;
  constexpr Int lo = std::numeric_limits<Int>::min();
  constexpr Int hi = std::numeric_limits<Int>::max();
  // hi + 1 is a power of two and so exact as a double; hi itself may not be.
  constexpr double hi_bound = static_cast<double>(hi / 2 + 1) * 2.0;
  if (x >= hi_bound) return hi;
  if (x <= static_cast<double>(lo)) return lo;
  return static_cast<Int>(std::trunc(x));
}

inline int64_t saturate_i64(double x) { return saturate_cast<int64_t>(x); }
inline int32_t saturate_i32(double x) { return saturate_cast<int32_t>(x); }

// Negation and magnitude that stay defined for the most negative integer.
inline int64_t saturating_neg(int64_t v) { return v == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -v; }
inline uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Results built from a count stop here with an Error value instead of exhausting memory.
inline constexpr size_t kMaxTextBytes = size_t(16) << 20;
inline constexpr size_t kMaxListItems = 1'000'000;

}  // namespace norv::bases
