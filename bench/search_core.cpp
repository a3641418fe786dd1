// Times the core search on an index built from a vault folder (bench/genvault output): the .md
// files are parsed and written through Index::upsert, then each query runs repeatedly and the
// median wall time is printed, with the number of hits. search_core.sh sets `rg -l` beside it.
//
// usage: bench_search_core --vault DIR [--runs N] [--limit N] [QUERY ...]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/parse/note.hpp"
#include "core/search/search.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads in binary mode, so the string's size is the file's byte count. A file that can't be opened
// gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string vault;
  int runs = 15;
  size_t limit = 20;
  std::vector<std::string> queries;
  // An argument that matches no option with a value after it is taken as a query, so queries and
  // options can be mixed in any order.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--vault" && i + 1 < argc) vault = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--limit" && i + 1 < argc) limit = static_cast<size_t>(std::atol(argv[++i]));
    else queries.push_back(a);
  }
  if (vault.empty()) {
    std::fprintf(stderr, "usage: bench_search_core --vault DIR [--runs N] [--limit N] [QUERY ...]\n");
    return 2;
  }
  if (queries.empty()) queries = {"budget", "budget meeting", "\"study basis\"", "/agenda \\w+ solution/"};

  // The process id in the name keeps runs at the same time from sharing a database.
  fs::path db = fs::temp_directory_path() / ("norv-bench-search-" + std::to_string(::getpid()) + ".sqlite3");
  auto ix = norv::index::Index::open(db.string());
  auto t0 = Clock::now();
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(vault)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    if (e.path().string().find("/.norv/") != std::string::npos) continue;
    files.push_back(e.path());
  }
  // Each transaction takes up to 1,000 notes, which spreads the cost of a commit over many rows:
  // 2,500 files make batches of 1,000, 1,000 and 500.
  for (size_t at = 0; at < files.size(); at += 1000) {
    ix->write_tx([&](norv::index::Tx& tx) {
      for (size_t i = at; i < std::min(files.size(), at + 1000); ++i) {
        std::string text = slurp(files[i]);
        // The stored path is relative to the vault because `read` below joins it to the root
        // again.
        std::string rel = fs::relative(files[i], vault).generic_string();
        auto parsed = norv::parse::parse_md(text);
        norv::index::Index::upsert(tx, rel, norv::types::Kind::Md, static_cast<int64_t>(text.size()), 1000, 1000,
                                   "h", parsed, text);
      }
    });
  }
  // This time covers the directory walk, reading and parsing as well as the index writes.
  double index_s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("indexed %zu notes in %.2f s\n", files.size(), index_s);

  const std::string root = vault;
  // A file that can't be opened gives no value, which keeps it apart from an empty file.
  norv::search::ReadFile read = [&root](const norv::search::FileRow& row) -> std::optional<std::string> {
    std::ifstream in(root + "/" + row.path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  norv::search::SearchOptions opt;
  opt.limit = limit;
  for (const auto& q : queries) {
    std::vector<double> ms;
    size_t hits = 0;
    std::string error;
    // One extra round makes up for the unrecorded first one: 15 runs mean 16 searches and 15
    // times.
    for (int r = 0; r < runs + 1; ++r) {
      auto s = Clock::now();
      try {
        hits = norv::search::search(*ix, read, q, opt).size();
      } catch (const norv::Error& e) {
        // An error doesn't end the loop; the query's remaining rounds still run, and its line then
        // shows the last message in place of a median.
        error = e.message();
      }
      double d = std::chrono::duration<double, std::milli>(Clock::now() - s).count();
      if (r > 0) ms.push_back(d);  // the first run warms caches
    }
    // Sorting puts the median at `size / 2`: index 7 of 15 times, or the upper of the middle two
    // for an even count. `runs` is at least 1, so the list is never empty.
    std::sort(ms.begin(), ms.end());
    if (!error.empty()) std::printf("%-28s error: %s\n", q.c_str(), error.c_str());
    else std::printf("%-28s median %8.2f ms  (%zu hits, limit %zu)\n", q.c_str(), ms[ms.size() / 2], hits, limit);
  }
  // The index is closed before its files are deleted. The error code keeps a missing `-wal` or
  // `-shm` file from throwing.
  ix.reset();
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix, ec);
  return 0;
}
