// Whole-vault re-index of a vault folder: a full build into an empty index, a full rebuild over
// the filled index and a no-change incremental run (best of five). With --dump-sql FILE it also
// writes the full-text values that the build stored as one SQL transaction into the same two
// full-text tables, which reindex.sh feeds to the sqlite3 shell as the baseline.
//
// usage: bench_reindex --vault DIR --db FILE [--dump-sql FILE [--dump-only]] [--incremental-only]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/timing.hpp"
#include "core/index/rows.hpp"
#include "core/platform/pool.hpp"
#include "core/reindex/path.hpp"
#include "core/reindex/reindex.hpp"
#include "core/vault/vault.hpp"

namespace fs = std::filesystem;

namespace {

using norv::bench::timed;

std::string sql_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  std::string vault, db, dump;
  bool dump_only = false;
  // Times no-change runs over an index an earlier run filled (the full build can take long).
  bool incremental_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--vault") vault = next();
    else if (a == "--db") db = next();
    else if (a == "--dump-sql") dump = next();
    else if (a == "--dump-only") dump_only = true;
    else if (a == "--incremental-only") incremental_only = true;
    else {
      std::fprintf(stderr, "usage: bench_reindex --vault DIR --db FILE [--dump-sql FILE [--dump-only]] [--incremental-only]\n");
      return 2;
    }
  }
  if (vault.empty() || db.empty()) {
    std::fprintf(stderr, "usage: bench_reindex --vault DIR --db FILE [--dump-sql FILE [--dump-only]] [--incremental-only]\n");
    return 2;
  }
  if (!incremental_only)
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
  auto v = norv::Vault::open_with(vault, db);
  if (incremental_only) {
    double best = 1e9;
    norv::reindex::Report r;
    for (int k = 0; k < 5; ++k) best = std::min(best, timed([&] { r = norv::reindex::whole_vault(*v, false); }));
    std::printf("no-change incremental (best of 5): %.4f s, %llu scanned, %llu updated\nincremental %.6f\n", best,
                (unsigned long long)r.scanned, (unsigned long long)r.updated, best);
    return 0;
  }

  // The progress sink marks the end of the last write batch, so the link resolution that follows
  // can be told apart from the walk, parse and write phases.
  std::chrono::steady_clock::time_point t0;
  double writes_done = 0;
  norv::reindex::Progress mark = [&](uint64_t done, uint64_t total) {
    if (done != total || writes_done > 0) return;
    writes_done = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Printed at once: the link resolution that follows can take long on a big vault.
    std::printf("walk, parse and writes of the first build: %.3f s\nwrites %.6f\n", writes_done, writes_done);
    std::fflush(stdout);
  };
  if (!dump.empty()) {
    // The texts a build stores: every file of the vault prepared as the re-index prepares it.
    std::vector<std::string> paths;
    norv::vault::walk(v->root(), v->ignores(), v->root(), [&](const norv::vault::WalkEntry& e) {
      if (e.type == norv::vault::FileType::File && !v->ignores().is_ignored(e.rel)) paths.emplace_back(e.rel);
    });
    std::ofstream out(dump, std::ios::binary);
    out << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n"
           "CREATE VIRTUAL TABLE notes_fts USING fts5(title, headings, body, props, content='', "
           "tokenize=\"unicode61 remove_diacritics 2 tokenchars '-_'\", prefix='2 3');\n"
           "CREATE VIRTUAL TABLE notes_tri USING fts5(body, content='', tokenize='trigram', detail=none);\n"
           "BEGIN;\n";
    int64_t id = 0;
    for (const auto& p : paths) {
      norv::reindex::PreparedFile c{.path = p, .kind = norv::types::vault_file_kind(p)};
      auto prep = norv::reindex::prepare_file(*v, c, true);
      if (!prep || !prep->parsed) continue;
      const auto& n = *prep->parsed;
      ++id;
      out << "INSERT INTO notes_fts(rowid, title, headings, body, props) VALUES(" << id << ","
          << sql_quote(n.title.value_or("")) << "," << sql_quote(norv::index::rows::headings_text(n.headings)) << ","
          << sql_quote(n.body) << "," << sql_quote(norv::index::rows::props_text(n.fm)) << ");\n";
      out << "INSERT INTO notes_tri(rowid, body) VALUES(" << id << "," << sql_quote(prep->text) << ");\n";
    }
    out << "COMMIT;\n";
    std::printf("dump written: %s\n", dump.c_str());
    std::fflush(stdout);
    if (dump_only) return 0;
  }
  norv::reindex::Report first;
  t0 = std::chrono::steady_clock::now();
  double build = timed([&] { first = norv::reindex::whole_vault(*v, false, mark); });
  double build_writes = writes_done;
  double rebuild = timed([&] { norv::reindex::whole_vault(*v, true); });
  double incr = 1e9;
  norv::reindex::Report quiet;
  for (int k = 0; k < 5; ++k) incr = std::min(incr, timed([&] { quiet = norv::reindex::whole_vault(*v, false); }));

  std::printf("files %llu, workers %zu\n", (unsigned long long)first.scanned, norv::pool::workers());
  std::printf("full re-index, empty index: %.3f s (walk, parse and writes %.3f s, then links, folders, meta)\n", build,
              build_writes);
  std::printf("full re-index, filled index: %.3f s\n", rebuild);
  std::printf("no-change incremental (best of 5): %.4f s, %llu updated\n", incr, (unsigned long long)quiet.updated);
  std::printf("seconds %.6f\nincremental %.6f\n", build, incr);

  return 0;
}
