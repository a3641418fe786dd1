// Notes shaped to hurt: files arrive by sync and from agents, so the indexer and the check must
// stay linear on them. Each case runs at two sizes ten times apart; the times should grow about
// tenfold, not a hundredfold.
//   - one heading text repeated (every slug a duplicate),
//   - one paragraph per block id (parse, then the index rows of the parsed note),
//   - one unresolved link per line (the check's line numbers).
// usage: bench_pathological [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/check/check.hpp"
#include "core/index/index.hpp"
#include "core/parse/note.hpp"
#include "core/vault/vault.hpp"

namespace fs = std::filesystem;

namespace {

std::string equal_headings(int64_t n) {
  std::string s;
  for (int64_t i = 0; i < n; ++i) s += "# A\n";
  return s;
}

std::string block_ids(int64_t n) {
  std::string s;
  for (int64_t i = 0; i < n; ++i) s += "para " + std::to_string(i) + " ^b" + std::to_string(i) + "\n\n";
  return s;
}

std::string unresolved_links(int64_t n) {
  std::string s;
  for (int64_t i = 0; i < n; ++i) s += "[[missing" + std::to_string(i) + "]]\n";
  return s;
}

fs::path temp_dir() {
  char tmpl[] = "/tmp/norv-bench-patho-XXXXXX";
  return ::mkdtemp(tmpl);
}

void BM_ParseEqualHeadings(benchmark::State& st) {
  std::string text = equal_headings(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(norv::parse::parse_md(text).headings.size());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseEqualHeadings)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ParseBlockIds(benchmark::State& st) {
  std::string text = block_ids(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(norv::parse::parse_md(text).blocks.size());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseBlockIds)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_IndexBlockRows(benchmark::State& st) {
  std::string text = block_ids(st.range(0));
  auto parsed = norv::parse::parse_md(text);
  fs::path dir = temp_dir();
  {
    auto ix = norv::index::Index::open((dir / "index.sqlite3").string());
    ix->writer();
    for (auto _ : st) {
      // Each round replaces the same file's rows, as a re-index of a changed note does.
      ix->write_tx([&](norv::index::Tx& tx) {
        norv::index::Index::upsert(tx, "b.md", norv::types::Kind::Md, static_cast<int64_t>(text.size()), 0, 0,
                                   "00", parsed, text);
      });
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_IndexBlockRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CheckUnresolvedLinkLines(benchmark::State& st) {
  fs::path dir = temp_dir();
  std::ofstream(dir / "l.md", std::ios::binary) << unresolved_links(st.range(0));
  {
    auto v = norv::Vault::open_with(dir.string());
    v->reindex_path("l.md");
    for (auto _ : st) benchmark::DoNotOptimize(norv::check::collect(*v, std::string("l.md")).size());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_CheckUnresolvedLinkLines)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
