// Runs one filtered, sorted and grouped table query over the index of a vault folder (its .md
// files parsed and indexed first) and prints the time per run: the first run, which infers the
// property kinds, and the median of the warm runs that follow.
//
// usage: bench_query DIR [--runs N] [--db FILE]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/notes_index.hpp"
#include "core/index/index.hpp"
#include "core/parse/note.hpp"
#include "core/query/run.hpp"
#include "core/query/serde.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kSpec = R"(from: {kind: md}
where:
  - prop: status
    op: in
    value: [draft, active, review]
  - prop: priority
    op: gte
    value: 2
  - not: {tag: archive}
select: [file.name, status, priority, due, file.tags]
sort:
  - {prop: due, dir: desc}
  - priority
group: status
limit: 500
)";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_query DIR [--runs N] [--db FILE]\n");
    return 2;
  }
  std::string dir = argv[1], db;
  int runs = 50;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
    else if (a == "--db") db = argv[i + 1];
  }
  if (db.empty()) db = (fs::temp_directory_path() / ("bench-query-" + std::to_string(::getpid()) + ".sqlite3")).string();

  const auto files = norv::bench::read_notes(dir);
  auto ix = norv::index::Index::open(db);
  auto t0 = Clock::now();
  norv::bench::index_notes(*ix, files);
  // Links stay unresolved: the query follows no relation, and resolving the whole vault's links
  // is the index's own cost, not the query's.
  std::printf("notes %zu\nindexed in %.0f ms\n", files.size(), ms_since(t0));

  norv::query::TableSpec spec = norv::query::serde::parse_spec(kSpec);
  norv::query::plan::InferredTypes cache;
  norv::query::RunContext ctx{nullptr, &cache};

  auto t1 = Clock::now();
  norv::query::QueryResult first = norv::query::run(*ix, spec, ctx);
  double cold = ms_since(t1);

  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    norv::query::QueryResult r = norv::query::run(*ix, spec, ctx);
    times.push_back(ms_since(t));
    if (r.total != first.total) {
      std::fprintf(stderr, "results differ between runs\n");
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("matched %lld, rows %zu, groups %zu\n", static_cast<long long>(first.total), first.rows.size(),
              first.groups.size());
  std::printf("first run %.2f ms\nwarm median %.2f ms (min %.2f, max %.2f, %d runs)\n", cold, times[times.size() / 2],
              times.front(), times.back(), runs);
  ix.reset();
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix, ec);
  return 0;
}
