// One pass of the status stream over a sync state of many tracked paths, best of several runs.
// Leaves the vault (configuration and state) at the folder given, for bench/sync-status.sh to
// run `norv --json sync status` and jq on. Usage: bench_sync_status <vault-dir> [paths]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/commands/sync_events.hpp"
#include "sync/enrol.hpp"
#include "bench/sync_bench.hpp"
#include "sync/state.hpp"

using namespace norv::sync::state;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_sync_status <vault-dir> [paths]\n");
    return 2;
  }
  size_t n = argc > 2 ? size_t(std::atol(argv[2])) : 10000;
  fs::create_directories(fs::path(argv[1]) / ".norv");
  std::string root = fs::canonical(argv[1]).string();
  norv::sync::enrol::write_config(root, "wss://127.0.0.1:9/v1/sync", new_uuid_v7(), "00112233445566778899aabbccddeeff",
                                  std::string("bench"));
  State s = State::fresh(root);
  norv::bench::add_tracked_paths(s, n);
  for (size_t i = 0; i < 20; ++i) {
    std::string path = "notes/folder-1/note-" + std::to_string(i) + ".md";
    s.note_conflict(ConflictRecord{path, path + ".conflict.md", "2026-01-01T00:00:00Z", s.device_id, "Sam"});
    s.note_resolved(ResolvedRecord{path, ".norv/conflicts/20260101T000000Z/" + path, Kept::Theirs,
                                   "2026-01-01T00:00:00Z", s.device_id, std::nullopt});
  }
  s.save(root);

  using clk = std::chrono::steady_clock;
  double first_best = 1e9, quiet_best = 1e9;
  for (int run = 0; run < 9; ++run) {
    norv::cli::commands::sync::StatusPasses passes(root);
    auto t0 = clk::now();
    auto line = passes.next();
    auto t1 = clk::now();
    auto again = passes.next();
    auto t2 = clk::now();
    if (!line || again) return 1;
    first_best = std::min(first_best, std::chrono::duration<double>(t1 - t0).count());
    quiet_best = std::min(quiet_best, std::chrono::duration<double>(t2 - t1).count());
  }
  std::printf("paths: %zu, state %ju bytes\n", n, uintmax_t(fs::file_size(state_path(root))));
  std::printf("pass: %.4f s (a line printed)\n", first_best);
  std::printf("quiet pass: %.4f s (nothing changed)\n", quiet_best);
  return 0;
}
