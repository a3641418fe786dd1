// Automatic layout of a 2,000-node board with each algorithm (tree, layered, grid), the whole
// road of the layout op: node boxes, placement, obstacle avoidance and the commit.
// Usage: bench_layout [ROUNDS]
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench/timing.hpp"
#include "core/canvas/document/json.hpp"
#include "core/canvas/layout/layout.hpp"

using namespace norv::canvas;

namespace {

using norv::bench::best_of;

// Cards scattered on a 50-wide raster; each card links to a parent three times nearer the root,
// and every tenth card also to a neighbour, so the graph is a tree plus cross edges.
std::string board_of(size_t n) {
  std::string nodes, edges;
  for (size_t i = 0; i < n; ++i) {
    if (i) nodes += ",\n";
    nodes += "\t\t{\"id\":\"n" + std::to_string(i) + "\",\"type\":\"text\",\"text\":\"Card\",\"x\":" +
             std::to_string((i * 7919) % 50 * 300) + ",\"y\":" + std::to_string((i * 104729) % 40 * 120) +
             ",\"width\":" + std::to_string(200 + i % 5 * 20) + ",\"height\":60}";
    auto edge = [&](size_t from, size_t to) {
      if (!edges.empty()) edges += ",\n";
      edges += "\t\t{\"id\":\"e" + std::to_string(i) + "_" + std::to_string(to) + "\",\"fromNode\":\"n" +
               std::to_string(from) + "\",\"toNode\":\"n" + std::to_string(to) + "\"}";
    };
    if (i) edge((i - 1) / 3, i);
    if (i % 10 == 9) edge(i, i - 7);
  }
  return "{\n\t\"nodes\":[\n" + nodes + "\n\t],\n\t\"edges\":[\n" + edges + "\n\t]\n}";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const size_t n = 2000;
  std::string text = board_of(n);
  std::printf("%-8s %6s %10s %8s\n", "algo", "nodes", "best ms", "changed");
  std::printf("%-8s %6zu %10.2f %8s\n", "(parse)", n, best_of(rounds, [&] { json::parse(text); }) * 1000, "-");
  struct Algo {
    const char* name;
    layout::LayoutAlgo algo;
  } algos[] = {{"tree", layout::LayoutAlgo::Tree}, {"layered", layout::LayoutAlgo::Layered}, {"grid", layout::LayoutAlgo::Grid}};
  for (const auto& a : algos) {
    size_t changed = 0;
    // The parse is timed too; it is the same for every algorithm and shown on its own line.
    double t = best_of(rounds, [&] {
      CJson board = json::parse(text);
      changed = layout::run(board, a.algo, std::string("n0"), layout::LayoutDirection::Right, std::nullopt).size();
    });
    std::printf("%-8s %6zu %10.2f %8zu\n", a.name, n, t * 1000, changed);
  }
  return 0;
}
