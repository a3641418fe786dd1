// Tests of the worker pool: every index runs once, nested runs and failures reaching the caller.
#include "core/platform/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace norv::pool {
namespace {

// The first run of the process meets workers that are still starting; later runs meet them up.
TEST(Pool, EveryIndexRunsOnceWhileWorkersStartAndAfter) {
  for (size_t n : {1u, 2u, 7u, 1000u, 20000u}) {
    std::vector<std::atomic<int>> seen(n);
    for_each_index(n, [&](size_t i) { seen[i].fetch_add(1); });
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i].load(), 1) << "n=" << n << " i=" << i;
  }
  EXPECT_GE(workers(), 1u);
}

TEST(Pool, NestedRunsFinishAndFailuresReachTheCaller) {
  std::atomic<int> inner{0};
  for_each_index(16, [&](size_t) { for_each_index(16, [&](size_t) { inner.fetch_add(1); }); });
  EXPECT_EQ(inner.load(), 256);

  EXPECT_THROW(for_each_index(10000,
                              [&](size_t i) {
                                if (i == 3) throw std::runtime_error("stop");
                              }),
               std::runtime_error);
  auto squares = map<size_t>(5, [](size_t i) { return i * i; });
  EXPECT_EQ(squares, (std::vector<size_t>{0, 1, 4, 9, 16}));
}

}  // namespace
}  // namespace norv::pool
