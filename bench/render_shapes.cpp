// Rendering stays linear in a note's size on notes shaped to hurt: callouts nested on one line,
// lists nested on one line, one heading repeated. Each shape is rendered at three sizes, each
// twice the last; the time per byte of the largest may be at most twice the smallest's. Prints
// one line per shape and size, and exits 1 when a shape grows faster than that.
// usage: bench_render_shapes [BASE] (BASE levels or lines for the smallest size, default 10000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/render/render.hpp"

namespace {

std::string repeat(std::string_view unit, size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

struct Shape {
  const char* name;
  std::function<std::string(size_t)> make;
};

// The best of a few runs, in seconds.
double seconds(const std::string& text, const norv::render::RenderHost& host, size_t& sink) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    sink += norv::render::to_html(text, host).html.size();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t base = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  auto resolve = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto href = [](std::string_view p) { return "/" + std::string(p); };
  auto read = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto diagram = [](std::string_view) -> std::optional<norv::render::CachedDiagram> { return std::nullopt; };
  norv::render::RenderHost host{resolve, href, href, read, diagram};

  const std::vector<Shape> shapes = {
      {"callouts on one line", [](size_t n) { return repeat("> [!note] ", n) + "x\n"; }},
      {"quotes on one line", [](size_t n) { return repeat("> ", n) + "[!note] x\n"; }},
      {"lists on one line", [](size_t n) { return repeat("- ", n) + "x\n"; }},
      {"ordered lists on one line", [](size_t n) { return repeat("1. ", n) + "x\n"; }},
      {"equal headings", [](size_t n) { return repeat("# A\n", n); }},
      {"equal block ids", [](size_t n) { return repeat("p ^a\n\n", n); }},
  };
  size_t sink = 0;
  bool linear = true;
  for (const auto& shape : shapes) {
    std::vector<double> per_byte;
    for (size_t n : {base, base * 2, base * 4}) {
      const std::string text = shape.make(n);
      const double s = seconds(text, host, sink);
      per_byte.push_back(s / static_cast<double>(text.size()));
      std::printf("%-26s %8zu  %9zu B  %8.3f s  %7.1f ns/B\n", shape.name, n, text.size(), s, per_byte.back() * 1e9);
    }
    const double growth = per_byte.back() / per_byte.front();
    std::printf("%-26s time per byte x%.2f from the smallest to the largest (at most 2)\n", shape.name, growth);
    if (growth > 2.0) linear = false;
  }
  return sink > 0 && linear ? 0 : 1;
}
