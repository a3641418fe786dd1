// Wall-clock timing for the benchmark programs: one run, or the best of several.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace norv::bench {

inline double timed(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double best_of(int rounds, const std::function<void()>& f) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) best = std::min(best, timed(f));
  return best;
}

}  // namespace norv::bench
