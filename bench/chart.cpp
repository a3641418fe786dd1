// Chart fences drawn per second: a 5000-point line chart with three series (the largest limit),
// and a 500-row bar chart folded by an aggregate, each from inline values, fence text to HTML.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/chart/chart.hpp"

namespace {

std::string fence(const char* type, int rows, const char* extra) {
  std::string s = std::string("type: ") + type + "\nlimit: 5000\n" + extra +
                  "source:\n  columns: [x, a, b, c]\n  values:\n";
  for (int i = 0; i < rows; ++i)
    s += "    - [" + std::to_string(i % 97) + ", " + std::to_string(i * 3 % 101) + ", " + std::to_string(i % 13) + ", " +
         std::to_string(i * 7 % 29) + "]\n";
  return s + "x: x\ny: [a, b, c]\n";
}

double per_second(const std::string& body) {
  size_t sink = 0;
  int runs = 0;
  auto start = std::chrono::steady_clock::now();
  double secs = 0;
  while (secs < 1.0) {
    sink += norv::chart::render_fence(body, {}, "").size();
    ++runs;
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (sink == 0) std::printf("nothing drawn\n");
  return runs / secs;
}

}  // namespace

int main() {
  std::string line = fence("line", 5000, "markers: always\nlabels: true\n");
  std::string bar = fence("bar", 500, "aggregate: sum\n");
  std::printf("line, 3 x 5000 points: %8.1f charts/s\n", per_second(line));
  std::printf("bar, 500 rows summed:  %8.1f charts/s\n", per_second(bar));
  return 0;
}
