// Runs one filtered, sorted, grouped and summarised base view over the index of a vault folder
// (its .md files parsed and indexed first) and prints the time per run: the first run, which
// reads the row universe, the median of warm runs that reuse it, and the median of runs that
// read it afresh each time.
//
// usage: bench_base DIR [--runs N] [--db FILE]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bases/view.hpp"
#include "core/fm/schema.hpp"
#include "bench/notes_index.hpp"
#include "core/index/index.hpp"
#include "core/parse/note.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// main expects this source to yield exactly one view and stops with exit code 1 otherwise, so a
// second entry under views needs a change there too.
const char* const kBase = R"(filters:
  and:
    - file.ext == "md"
    - '["draft", "active", "review"].contains(status)'
    - priority >= 2
    - not:
        - file.hasTag("archive")
views:
  - type: table
    name: Open work
    order: [file.name, status, priority, due, file.tags]
    sort:
      - property: due
        direction: DESC
      - property: priority
        direction: ASC
    groupBy:
      property: status
      direction: ASC
    summaries:
      priority: Average
      due: Latest
    limit: 500
)";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes its vector by value, so sorting leaves the caller's timings in order. With an even count
// it returns the upper of the two middle values: 20 runs give index 10, the eleventh smallest. The
// vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_base DIR [--runs N] [--db FILE]\n");
    return 2;
  }
  std::string dir = argv[1], db;
  int runs = 20;
  // Arguments after the folder are read as flag and value pairs; an unknown flag is skipped
  // together with its value, and a last flag without a value is not looked at.
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    // At least one run is forced, because median indexes into the timings.
    if (a == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
    else if (a == "--db") db = argv[i + 1];
  }
  // The process id keeps two benchmarks running at once from sharing a database.
  if (db.empty()) db = (fs::temp_directory_path() / ("bench-base-" + std::to_string(::getpid()) + ".sqlite3")).string();

  const auto files = norv::bench::read_notes(dir);
  auto ix = norv::index::Index::open(db);
  auto t0 = Clock::now();
  norv::bench::index_notes(*ix, files);
  std::printf("notes %zu\nindexed in %.0f ms\n", files.size(), ms_since(t0));

  auto schema = norv::fm::schema::PropertySchema::from_yaml_str("properties: {}\n", "properties.yaml");
  // Kept outside the lambda and captured by reference, so the row universe read by the first call
  // is there for the warm runs.
  norv::bases::view::UniverseSlot slot;
  auto once = [&] {
    return norv::bases::view::run_source(*ix, schema, slot, "bench.base", kBase, norv::bases::view::ThisPath::base());
  };
  auto t1 = Clock::now();
  norv::bases::view::BaseRun first = once();
  double cold = ms_since(t1);
  if (first.views.size() != 1) {
    std::fprintf(stderr, "the base ran no view\n");
    return 1;
  }
  std::vector<double> warm, fresh;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto r = once();
    warm.push_back(ms_since(t));
    // A cheap check that a run reusing the universe matches as many rows as the first one; a
    // faster but different answer ends the benchmark.
    if (r.views[0].total != first.views[0].total) {
      std::fprintf(stderr, "results differ between runs\n");
      return 1;
    }
  }
  for (int i = 0; i < runs; ++i) {
    // The reset comes before the clock starts, so freeing the old universe is not part of the
    // measured time.
    slot.universe.reset();
    auto t = Clock::now();
    once();
    fresh.push_back(ms_since(t));
  }
  const auto& v = first.views[0];
  std::printf("matched %llu, rows %zu, groups %zu\n", static_cast<unsigned long long>(v.total), v.rows.size(), v.groups.size());
  std::printf("first run %.2f ms\nwarm median %.2f ms (%d runs)\nfresh universe median %.2f ms (%d runs)\n", cold,
              median(warm), runs, median(fresh), runs);
  ix.reset();
  std::error_code ec;
  // SQLite keeps its write-ahead log and shared memory in files with these suffixes. The index
  // handle is dropped first, and the error code overload keeps a missing file from throwing.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix, ec);
  return 0;
}
