// The publish manifest of a whole vault as one folder site, computed with the index already
// current: the no-change re-index it starts with, then selection, rendering of every note and
// board, and hashing of every stored file. Prints the median of several computations, the
// median of the no-change re-index alone, and what the manifest holds; manifest.sh sets them
// beside the full rebuild and b3sum of the same files.
//
// usage: bench_manifest --vault DIR [--runs N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/reindex/reindex.hpp"
#include "core/vault/vault.hpp"
#include "pages/publish/compute.hpp"

namespace {

double median_of(int n, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--vault") dir = argv[i + 1];
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: bench_manifest --vault DIR [--runs N]\n");
    return 2;
  }
  auto v = norv::Vault::open_with(dir);
  norv::reindex::whole_vault(*v, false);  // the index is current before anything is timed

  using namespace norv::pages::manifest;
  Manifest m;
  try {
    m = compute_with_links(*v, PublishScope::folder(""), {});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_manifest: %s\n", e.what());
    return 1;
  }
  double manifest = median_of(runs, [&] { m = compute_with_links(*v, PublishScope::folder(""), {}); });
  double reindex_none = median_of(runs, [&] { norv::reindex::whole_vault(*v, false); });

  unsigned long long page_bytes = 0, asset_bytes = 0;
  for (const auto& p : m.pages) page_bytes += p.meta.size;
  for (const auto& a : m.assets) asset_bytes += a.meta.size;
  std::printf("pages %zu %llu\n", m.pages.size(), page_bytes);
  std::printf("assets %zu %llu\n", m.assets.size(), asset_bytes);
  std::printf("excluded %zu\n", m.excluded.size());
  std::printf("manifest %.4f\n", manifest);
  std::printf("reindex_none %.4f\n", reindex_none);
  return m.pages.empty() ? 1 : 0;
}
