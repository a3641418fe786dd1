// Whole-binary tests of `norv index`: full and incremental scans, the text and JSON reports,
// statistics and maintenance.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::put;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

struct Scan {
  uint64_t scanned = 0, updated = 0, removed = 0;
};

// Runs `norv index` in text mode and reads its first line.
Scan index_text(const TempDir& t, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"index"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = run_norv(args, in_dir(t.str()));
  EXPECT_EQ(r.status, 0) << r.err;
  std::smatch m;
  static const std::regex head(R"(^scanned (\d+)  updated (\d+)  removed (\d+)  in \d+ ms\ncache   \d+(\.\d)? [KMGT]?B\n)");
  EXPECT_TRUE(std::regex_search(r.out, m, head)) << r.out;
  if (m.empty()) return {};
  return {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3])};
}

}  // namespace

TEST(IndexCommand, FullThenIncremental) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  put(t, "a.md", "# A\n\nalpha\n");
  put(t, "sub/b.md", "# B\n\nbeta\n");
  put(t, "img.png", "not really a png");

  Scan first = index_text(t);
  EXPECT_GE(first.scanned, 3u);
  EXPECT_EQ(first.updated, first.scanned);
  EXPECT_EQ(first.removed, 0u);

  Scan again = index_text(t);
  EXPECT_EQ(again.scanned, first.scanned);
  EXPECT_EQ(again.updated, 0u) << "nothing changed, nothing re-read";
  EXPECT_EQ(again.removed, 0u);

  put(t, "a.md", "# A\n\nalpha, now longer\n");
  put(t, "c.md", "gamma\n");
  fs::remove(t.path / "sub/b.md");
  Scan changed = index_text(t);
  EXPECT_EQ(changed.scanned, first.scanned);
  EXPECT_EQ(changed.updated, 2u);
  EXPECT_EQ(changed.removed, 1u);

  Scan rebuilt = index_text(t, {"--rebuild"});
  EXPECT_EQ(rebuilt.updated, rebuilt.scanned);
  EXPECT_EQ(rebuilt.removed, 0u);

  // The changed note is searchable only because the index caught up.
  auto r = run_norv({"search", "--paths-only", "longer"}, in_dir(t.str()));
  EXPECT_EQ(r.out.substr(0, 5), "a.md\n") << r.out;
}

TEST(IndexCommand, ReportForms) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  const std::string a = "# A\n\nalpha\n", b = std::string(1500, 'x') + "\n";
  put(t, "a.md", a);
  put(t, "b.md", b);
  const uint64_t md_bytes = a.size() + b.size();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> base = {"cache_bytes", "ms", "removed", "scanned", "updated"};
  const std::vector<std::string> stats = {"cache_bytes", "cache_bytes_per_note", "markdown_bytes", "ms",
                                          "notes",       "removed",              "scanned",        "updated"};
  const Case cases[] = {
      {"json", {"--json", "index"}, base},
      {"json stats", {"--json", "index", "--stats"}, stats},
      {"json maintain", {"--json", "index", "--maintain", "--stats"}, stats},
  };
  for (const auto& c : cases) {
    auto r = run_norv(c.args, in_dir(t.str()));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    auto v = nlohmann::json::parse(r.out);
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_GT(v["cache_bytes"].get<uint64_t>(), 0u) << c.name;
    if (v.contains("notes")) {
      EXPECT_EQ(v["notes"], 2) << c.name;
      EXPECT_EQ(v["markdown_bytes"], md_bytes) << c.name;
      EXPECT_EQ(v["cache_bytes_per_note"], v["cache_bytes"].get<uint64_t>() / 2) << c.name;
    }
    // Members come in byte order of their names, one per line.
    EXPECT_EQ(r.out.substr(0, 17), "{\n  \"cache_bytes\"") << c.name;
  }

  auto r = run_norv({"index", "--stats"}, in_dir(t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  static const std::regex stats_text(
      "^scanned \\d+  updated 0  removed 0  in \\d+ ms\ncache   [0-9.]+ [KM]?B\nnotes   2\n"
      "markdown 1\\.5 KB\nper note [0-9.]+ [KM]?B of cache\n$");
  EXPECT_TRUE(std::regex_match(r.out, stats_text)) << r.out;

  r = run_norv({"index", "--maintain"}, in_dir(t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

TEST(IndexCommand, EmptyVaultStats) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  auto r = run_norv({"index", "--stats"}, in_dir(t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nnotes   0\nmarkdown 0 B\nper note 0 B of cache\n"), std::string::npos) << r.out;

  r = run_norv({"--json", "index", "--stats"}, in_dir(t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  auto v = nlohmann::json::parse(r.out);
  EXPECT_EQ(v["notes"], 0);
  EXPECT_EQ(v["markdown_bytes"], 0);
  EXPECT_EQ(v["cache_bytes_per_note"], 0);
}

TEST(IndexCommand, FailureExitsOne) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  // A folder where the database file belongs: the index cannot be opened.
  fs::create_directories(t.path / ".norv/cache.sqlite3");
  auto r = run_norv({"index"}, in_dir(t.str()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, 6), "norv: ") << r.err;
}
