// The readiness check a reading command runs before it reads the index, timed inside one process
// on a vault whose index is already built: the first call (it opens the writer and a reader,
// which the command then reads with) and the median of later calls (the check itself).
//
// usage: bench_readiness VAULT [CALLS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/commands/common.hpp"
#include "core/vault/vault.hpp"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_readiness VAULT [CALLS]\n");
    return 2;
  }
  int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  auto vault = norv::cli::commands::open_vault(argv[1]);
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  auto t0 = Clock::now();
  norv::cli::commands::open_index(*vault, true);
  double first = ms(t0, Clock::now());
  std::vector<double> later;
  for (int i = 0; i < calls; ++i) {
    auto t = Clock::now();
    norv::cli::commands::open_index(*vault, true);
    later.push_back(ms(t, Clock::now()));
  }
  std::sort(later.begin(), later.end());
  std::printf("first %.3f ms, then %.4f ms\n", first, later[later.size() / 2]);
}
