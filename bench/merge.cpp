// Three-way merges of one note, best of several runs each: a 3,000-line note with edits scattered
// on both sides (clean) and with overlapping edits (conflicted), and two 200,000-line texts that
// differ on every line. Writes the three versions of the first two cases into the folder given,
// as <case>.base, <case>.ours and <case>.theirs, for bench/merge.sh to hand to diff3 -m.
// Usage: bench_merge <folder>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sync/reconcile/reconcile.hpp"

using namespace norv::sync::reconcile;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> note(size_t n) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < n; ++i)
    lines.push_back("Line " + std::to_string(i) + " of the note holds a sentence with several words in it.\n");
  return lines;
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& l : v) out += l;
  return out;
}

void save(const fs::path& dir, const std::string& name, const std::string& b, const std::string& o,
          const std::string& t) {
  std::ofstream(dir / (name + ".base"), std::ios::binary) << b;
  std::ofstream(dir / (name + ".ours"), std::ios::binary) << o;
  std::ofstream(dir / (name + ".theirs"), std::ios::binary) << t;
}

const char* kind(const Reconciled& r) {
  return std::holds_alternative<Conflict>(r) ? "conflict" : std::holds_alternative<Merged>(r) ? "merged" : "other";
}

void time_case(const char* name, const std::string& b, const std::string& o, const std::string& t, int runs) {
  using clk = std::chrono::steady_clock;
  double best = 1e9;
  const char* outcome = "";
  for (int i = 0; i < runs; ++i) {
    auto t0 = clk::now();
    auto r = reconcile(b, o, t, ReconcileCtx{"notes/bench.md", "bench", true});
    best = std::min(best, std::chrono::duration<double>(clk::now() - t0).count());
    outcome = kind(r);
  }
  std::printf("%s: %.6f s (%s)\n", name, best, outcome);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_merge <folder>\n");
    return 2;
  }
  fs::path dir = argv[1];
  auto base = note(3000);

  auto ours = base, theirs = base;
  for (size_t i = 10; i < 3000; i += 100) ours[i] = "Ours rewrote line " + std::to_string(i) + ".\n";
  for (size_t i = 60; i < 3000; i += 100) theirs[i] = "Theirs rewrote line " + std::to_string(i) + ".\n";
  save(dir, "clean", join(base), join(ours), join(theirs));
  time_case("clean", join(base), join(ours), join(theirs), 10);

  auto ours2 = base, theirs2 = base;
  for (size_t i = 10; i < 3000; i += 100) {
    ours2[i] = "Ours rewrote line " + std::to_string(i) + " one way.\n";
    theirs2[i] = "Theirs rewrote line " + std::to_string(i) + " another way entirely.\n";
  }
  save(dir, "conflicted", join(base), join(ours2), join(theirs2));
  time_case("conflicted", join(base), join(ours2), join(theirs2), 10);

  std::string b, o, t;
  for (size_t i = 0; i < 200000; ++i) {
    b += "base line " + std::to_string(i) + "\n";
    o += "ours line " + std::to_string(i) + "\n";
    t += "theirs line " + std::to_string(i) + "\n";
  }
  time_case("far apart (200,000 lines)", b, o, t, 3);
  return 0;
}
