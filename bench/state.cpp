// Saving and loading a sync state of many paths, best of several runs each. Writes the state
// file to the path given, for bench/state.sh to hand to jq. Usage: bench_state <file> [paths]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/sync_bench.hpp"
#include "sync/state.hpp"

using namespace norv::sync::state;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_state <file> [paths]\n");
    return 2;
  }
  size_t n = argc > 2 ? size_t(std::atol(argv[2])) : 10000;
  fs::path dir = fs::temp_directory_path() / ("norv-bench-state-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string root = fs::canonical(dir).string();
  State s = State::fresh(root);
  s.rebound = true;
  norv::bench::add_tracked_paths(s, n);
  using clk = std::chrono::steady_clock;
  double save_best = 1e9, load_best = 1e9;
  for (int run = 0; run < 7; ++run) {
    auto t0 = clk::now();
    s.save(root);
    auto t1 = clk::now();
    State l = State::load_space(root, std::nullopt);
    auto t2 = clk::now();
    if (l.paths.size() != n) return 1;
    save_best = std::min(save_best, std::chrono::duration<double>(t1 - t0).count());
    load_best = std::min(load_best, std::chrono::duration<double>(t2 - t1).count());
  }
  fs::copy_file(state_path(root), argv[1], fs::copy_options::overwrite_existing);
  std::printf("paths: %zu, file %ju bytes\n", n, uintmax_t(fs::file_size(argv[1])));
  std::printf("save: %.4f s\n", save_best);
  std::printf("load: %.4f s\n", load_best);
  fs::remove_all(dir);
  return 0;
}
