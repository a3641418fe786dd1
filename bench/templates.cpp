// The template step of a manifest: 1,000 and 2,000 drafts placed into the built-in docs
// template. Every page lists every page in its navigation, so the output grows with the square
// of the page count; the report gives the output bytes, its rate and the 2,000/1,000 time ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pages/publish/templating.hpp"

namespace {

using norv::pages::manifest::Draft;

std::vector<Draft> drafts(int n) {
  std::vector<Draft> out;
  for (int i = 0; i < n; ++i) {
    Draft d;
    d.source = "notes/" + std::to_string(i) + ".md";
    d.meta.path = "section-" + std::to_string(i % 20) + "/note-" + std::to_string(i);
    d.meta.title = "Note number " + std::to_string(i);
    d.meta.description = "What note " + std::to_string(i) + " is about";
    d.html = "<article class=\"norv-note\"><h1>Note</h1>";
    for (int h = 0; h < 6; ++h)
      d.html += "<h2 id=\"part-" + std::to_string(h) + "\">Part " + std::to_string(h) + "</h2><p>" +
                std::string(300, 'x') + "</p>";
    d.html += "</article>";
    if (i % 3 == 0) d.date = "2024-" + std::to_string(10 + i % 3) + "-1" + std::to_string(i % 10);
    d.tags = {"tag-" + std::to_string(i % 7)};
    out.push_back(std::move(d));
  }
  return out;
}

struct Run {
  double first = 0, best = 1e9;
  size_t bytes = 0;
};

// The first run pays for fresh memory (the pages' bytes are new to the process); later runs of a
// size whose pages stay below the allocator's mapping threshold reuse freed memory, so both
// times are shown.
Run three_runs(const norv::pages::theme::Theme& theme, const std::vector<Draft>& list) {
  Run run;
  for (int k = 0; k < 3; ++k) {
    norv::pages::manifest::RouteTable table;
    for (const auto& d : list) table.claim(d.meta.path, d.source);
    auto start = std::chrono::steady_clock::now();
    auto pages = norv::pages::manifest::apply_theme(theme, {"Site", "A site", "https://example.test/ws/"}, list, {}, table);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t bytes = 0;
    for (const auto& p : pages) bytes += p.body->size();
    if (k == 0) run.first = s;
    run.best = std::min(run.best, s);
    run.bytes = bytes;
  }
  return run;
}

}  // namespace

int main() {
  auto theme = norv::pages::theme::Theme::load("/nonexistent", "docs");
  Run one = three_runs(theme, drafts(1000));
  Run two = three_runs(theme, drafts(2000));
  for (auto [n, r] : {std::pair{1000, one}, std::pair{2000, two}})
    std::printf("%d drafts, %10zu bytes out: first run %7.3f s (%7.1f MB/s), best of three %7.3f s (%7.1f MB/s)\n", n,
                r.bytes, r.first, r.bytes / r.first / 1e6, r.best, r.bytes / r.best / 1e6);
  std::printf("time ratio 2000/1000: first runs %.2f, best runs %.2f (goal at most 4.5); rate goal at least 200 MB/s\n",
              two.first / one.first, two.best / one.best);
  return 0;
}
