// Link-target lookups per second on an indexed vault: Index::resolve_target against the
// statement it replaced, which tested every file's path on each call, over the vault's own link
// targets plus every file's leaf name. Both must answer a sample of the targets the same; a
// difference is an error.
//
// usage: bench_resolve INDEX_FILE [--seconds S]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/index/index.hpp"
#include "core/index/links.hpp"

using Clock = std::chrono::steady_clock;
using norv::index::Connection;
using norv::index::Stmt;

namespace {

std::optional<std::string> scan_all(norv::index::Index& ix, std::string_view target) {
  auto slash = target.rfind('/');
  std::string leaf(slash == std::string_view::npos ? target : target.substr(slash + 1));
  std::string esc = norv::index::links::like_escape(target);
  return ix.with_reader([&](Connection& db) -> std::optional<std::string> {
    Stmt s = db.prepare(
        "SELECT path FROM files WHERE kind <> 'config' AND (path = ?1 OR path = ?1 || '.md' "
        "OR path LIKE '%/' || ?2 ESCAPE '\\' OR path LIKE '%/' || ?2 || '.md' ESCAPE '\\' "
        "OR path = ?1 || '/' || ?3 || '.md') ORDER BY length(path) LIMIT 1");
    s.bind(1, target).bind(2, esc).bind(3, leaf);
    if (s.step()) return s.col_text(0);
    return std::nullopt;
  });
}

// Calls per second of `resolve` over the targets, cycling through them for about `seconds`.
template <class F>
double rate(const std::vector<std::string>& targets, double seconds, F&& resolve) {
  size_t calls = 0;
  auto t0 = Clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    for (size_t i = 0; i < 64; ++i) resolve(targets[calls++ % targets.size()]);
    elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  return double(calls) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_resolve INDEX_FILE [--seconds S]\n");
    return 2;
  }
  double seconds = 2;
  for (int i = 2; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--seconds") seconds = std::max(0.1, std::stod(argv[i + 1]));
  auto ix = norv::index::Index::open(argv[1]);
  std::vector<std::string> targets = ix->with_reader([](Connection& db) {
    std::vector<std::string> out;
    Stmt s = db.prepare(
        "SELECT DISTINCT dst_path FROM links UNION "
        "SELECT replace(path, rtrim(path, replace(path, '/', '')), '') FROM files WHERE kind <> 'config'");
    while (s.step()) out.push_back(s.col_text(0));
    return out;
  });
  if (targets.empty()) {
    std::fprintf(stderr, "bench_resolve: the index holds no files\n");
    return 1;
  }
  // A fixed shuffle: neighbours in name order share pages, which would flatter both.
  std::vector<std::string> shuffled = targets;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));

  // The comparison takes every 10th target: the old statement is the slow part.
  size_t differ = 0, resolved = 0;
  for (size_t i = 0; i < shuffled.size(); i += 10) {
    const std::string& t = shuffled[i];
    auto a = ix->resolve_target(t);
    if (a) ++resolved;
    if (a != scan_all(*ix, t)) {
      if (++differ <= 5) std::fprintf(stderr, "differs for \"%s\"\n", t.c_str());
    }
  }
  std::printf("targets %zu (%zu of the %zu compared resolve)\n", targets.size(), resolved, (shuffled.size() + 9) / 10);
  double fast = rate(shuffled, seconds, [&](const std::string& t) { ix->resolve_target(t); });
  double slow = rate(shuffled, seconds, [&](const std::string& t) { scan_all(*ix, t); });
  std::printf("resolve_target: %.0f calls/s\n", fast);
  std::printf("one statement testing every file (before): %.0f calls/s\n", slow);
  if (differ) {
    std::fprintf(stderr, "bench_resolve: %zu targets resolve differently\n", differ);
    return 1;
  }
  return 0;
}
