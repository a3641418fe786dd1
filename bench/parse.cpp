// Parse throughput: every file of a vault folder parsed by its kind, on one thread.
// Usage: bench_parse DIR [ROUNDS]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/parse/note.hpp"
#include "core/types/kind.hpp"

namespace fs = std::filesystem;

// Reads the files into memory first, each paired with the kind derived from its relative path, so
// the timed rounds contain no disk access. Each round then parses them all in turn, and the
// fastest round gives the printed speed.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_parse DIR [ROUNDS]\n");
    return 2;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<std::pair<norv::types::Kind, std::string>> files;
  size_t bytes = 0;
  for (auto& e : fs::recursive_directory_iterator(argv[1])) {
    if (!e.is_regular_file()) continue;
    auto rel = fs::relative(e.path(), argv[1]).string();
    // Matches only at the start of the relative path: ".norv/x" is skipped, "a/.norv/x" is kept.
    if (rel.rfind(".norv/", 0) == 0) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    files.emplace_back(norv::types::vault_file_kind(rel), ss.str());
    bytes += files.back().second.size();
  }
  double best = 1e30;
  size_t links = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    // Reset each round, so the printed count covers one pass and not the sum of all rounds.
    links = 0;
    for (auto& [k, text] : files) links += norv::parse::parse(k, text).links.size();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
  }
  std::printf("parse: %zu files, %.1f MB, best of %d: %.3f s, %.1f MB/s (%zu links)\n", files.size(), bytes / 1e6, rounds,
              best, bytes / 1e6 / best, links);
  return 0;
}
