// Whole-binary tests of `norv index`: full and incremental scans, the text and JSON reports,
// statistics and maintenance, and the index under stress: concurrent processes, a damaged or
// read-only cache, unreadable files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::put;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

namespace {

// The counts of one scan report. When the output does not have the expected form index_text
// returns these zeros, so a caller that expects files to be scanned fails as well.
struct Scan {
  uint64_t scanned = 0, updated = 0, removed = 0;
};

// Runs `norv index` in text mode and reads its first line.
Scan index_text(const TempDir& t, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"index"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = run_norv(args, in_dir(t.str()));
  // gtest's ASSERT macros return from the function without a value, so they cannot stand in one
  // that returns a Scan; EXPECT records the failure and reading goes on.
  EXPECT_EQ(r.status, 0) << r.err;
  std::smatch m;
  // Compiled once for all calls. The match starts at the beginning of the output and covers the
  // first two lines, blanks included; what follows the cache line is left free.
  static const std::regex head(R"(^scanned (\d+)  updated (\d+)  removed (\d+)  in \d+ ms\ncache   \d+(\.\d)? [KMGT]?B\n)");
  EXPECT_TRUE(std::regex_search(r.out, m, head)) << r.out;
  // After a failed match the groups are empty strings, on which std::stoull throws. Returning
  // first leaves the failed expectation above as the message.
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
  // A lower bound, for the three files put above, the picture among them. The exact count is not
  // pinned; the later scans are compared with this first one.
  EXPECT_GE(first.scanned, 3u);
  EXPECT_EQ(first.updated, first.scanned);
  EXPECT_EQ(first.removed, 0u);

  Scan again = index_text(t);
  EXPECT_EQ(again.scanned, first.scanned);
  EXPECT_EQ(again.updated, 0u) << "nothing changed, nothing re-read";
  EXPECT_EQ(again.removed, 0u);

  // The edit also changes the size, from 11 bytes to 23, so noticing it does not hang on the
  // resolution of file times.
  put(t, "a.md", "# A\n\nalpha, now longer\n");
  put(t, "c.md", "gamma\n");
  fs::remove(t.path / "sub/b.md");
  Scan changed = index_text(t);
  // One file added and one removed leave the total as it was. The two updates are the edited a.md
  // and the new c.md; the removal is sub/b.md.
  EXPECT_EQ(changed.scanned, first.scanned);
  EXPECT_EQ(changed.updated, 2u);
  EXPECT_EQ(changed.removed, 1u);

  Scan rebuilt = index_text(t, {"--rebuild"});
  // A rebuild reads every scanned file again, changed or not. Nothing counts as removed, since the
  // scan before it already dropped sub/b.md.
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
  // 11 bytes and 1501 bytes make 1512, which the text report below rounds to "1.5 KB".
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
  // The cases share one vault and run in order: the first builds the index, the other two find it
  // built.
  for (const auto& c : cases) {
    auto r = run_norv(c.args, in_dir(t.str()));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    auto v = nlohmann::json::parse(r.out);
    std::vector<std::string> keys;
    // nlohmann::json keeps an object's members sorted by name, so this loop yields sorted keys
    // whatever order the output had. The order as printed is checked on the raw text at the end of
    // the loop.
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_GT(v["cache_bytes"].get<uint64_t>(), 0u) << c.name;
    if (v.contains("notes")) {
      EXPECT_EQ(v["notes"], 2) << c.name;
      EXPECT_EQ(v["markdown_bytes"], md_bytes) << c.name;
      // Integer division by the two notes: an odd number of cache bytes is rounded down.
      EXPECT_EQ(v["cache_bytes_per_note"], v["cache_bytes"].get<uint64_t>() / 2) << c.name;
    }
    // Members come in byte order of their names, one per line.
    EXPECT_EQ(r.out.substr(0, 17), "{\n  \"cache_bytes\"") << c.name;
  }

  // The JSON runs above have already indexed both notes, hence "updated 0" here. regex_match must
  // cover the whole output, so an extra line fails the test.
  auto r = run_norv({"index", "--stats"}, in_dir(t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  static const std::regex stats_text(
      "^scanned \\d+  updated 0  removed 0  in \\d+ ms\ncache   [0-9.]+ [KM]?B\nnotes   2\n"
      "markdown 1\\.5 KB\nper note [0-9.]+ [KM]?B of cache\n$");
  EXPECT_TRUE(std::regex_match(r.out, stats_text)) << r.out;

  r = run_norv({"index", "--maintain"}, in_dir(t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  // Without --stats the report is just the scan line and the cache line, with maintenance adding
  // none of its own.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

TEST(IndexCommand, EmptyVaultStats) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  auto r = run_norv({"index", "--stats"}, in_dir(t.str()));
  ASSERT_EQ(r.status, 0) << r.err;
  // With no notes there is nothing to divide the cache size by; the share per note is reported as
  // 0.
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
  // The failure goes to standard error alone, so a program reading standard output gets no partial
  // report.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, 6), "norv: ") << r.err;
}

namespace {

// Runs norv without the capabilities that let root ignore file permissions, so that a chmod
// means the same for root as for anyone else; nothing when that cannot be done.
std::optional<std::vector<std::string>> as_plain_user() {
  // An empty list means that no wrapper is needed, which callers must tell from nullopt, where the
  // test has to be skipped.
  if (::geteuid() != 0) return std::vector<std::string>{};
  if (!fs::exists("/usr/bin/setpriv")) return std::nullopt;
  // When root executes a program, the capabilities it gains are limited by the bounding set. With
  // these two taken out of it, the norv that setpriv starts is held to the permission bits.
  return std::vector<std::string>{"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};
}

// Takes every write permission from .norv/ and all below it; returns what it changed.
std::vector<fs::path> lock_cache(const fs::path& vault) {
  const fs::path norv = vault / ".norv";
  std::vector<fs::path> locked;
  // The iterator yields what lies below .norv but not .norv itself, which is added after the loop.
  // Its own write bit matters too: without it no file can be created beside the database.
  for (const auto& e : fs::recursive_directory_iterator(norv)) locked.push_back(e.path());
  locked.push_back(norv);
  for (const auto& p : locked) fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  return locked;
}

// Gives back the owner's write bit, which is what deleting the entries of these folders takes.
// Group and other bits stay off.
void unlock_cache(const std::vector<fs::path>& locked) {
  for (const auto& p : locked) fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
}

// A generous bound on each process of the concurrency test, so a hang fails instead of blocking.
const std::vector<std::string> kBounded = {"/usr/bin/timeout", "300"};

}  // namespace

TEST(IndexCommand, ConcurrentRebuildsAndWritesAllLand) {
  TempDir t;
  fs::create_directories(t.path / ".norv");
  // Enough notes that one rebuild holds the index's write lock for seconds.
  std::string filler;
  // 7919 shares no factor with 1000, so the 300 words are all different: w = 1 gives word919, w =
  // 2 gives word838. A line break after every twelfth makes 25 lines.
  for (int w = 0; w < 300; ++w) filler += "word" + std::to_string(w * 7919 % 1000) + (w % 12 == 11 ? "\n" : " ");
  for (int i = 0; i < 4000; ++i) put(t, "n/" + std::to_string(i % 40) + "/note" + std::to_string(i) + ".md",
                                     "# Note " + std::to_string(i) + "\n\n" + filler);
  ASSERT_EQ(run_norv({"index"}, in_dir(t.str())).status, 0);

  // Sized before the threads start and not resized after, so each thread can fill its own slots
  // without a lock. Writer 3's last run, for example, lands in slot 3 * 8 + 7 = 31.
  std::vector<norv::e2e::Run> rebuilds(4), writes(4 * 8);
  std::vector<std::thread> threads;
  // The loop counter is captured by value, since it moves on while the thread runs; the rest is
  // captured by reference and outlives the joins below.
  for (size_t i = 0; i < rebuilds.size(); ++i)
    threads.emplace_back([&, i] { rebuilds[i] = run_norv({"index", "--rebuild"}, in_dir(t.str()).wrapped(kBounded)); });
  for (size_t w = 0; w < 4; ++w)
    threads.emplace_back([&, w] {
      // One writer's eight runs follow one another, so at most four writes compete with the four
      // rebuilds at a time.
      for (size_t k = 0; k < 8; ++k)
        writes[w * 8 + k] = run_norv({"note", "write", "w" + std::to_string(w) + "-" + std::to_string(k) + ".md",
                                      "--content", "zzmark" + std::to_string(w) + " entry\n"},
                                     in_dir(t.str()).wrapped(kBounded));
    });
  // Results are read only after the joins. A return before this point would destroy joinable
  // threads, which ends the whole test process.
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < rebuilds.size(); ++i) EXPECT_EQ(rebuilds[i].status, 0) << "rebuild " << i << ": " << rebuilds[i].err;
  for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i].status, 0) << "write " << i << ": " << writes[i].err;

  for (int w = 0; w < 4; ++w) {
    auto r = run_norv({"search", "--paths-only", "zzmark" + std::to_string(w)}, in_dir(t.str()));
    EXPECT_EQ(r.status, 0) << r.err;
    for (int k = 0; k < 8; ++k) {
      // The line break is part of the text looked for, so the path must end its line.
      std::string p = "w" + std::to_string(w) + "-" + std::to_string(k) + ".md\n";
      EXPECT_NE(r.out.find(p), std::string::npos) << p << " missing from\n" << r.out;
    }
  }
  // Every row matches its file: a catch-up scan finds nothing to re-read.
  Scan after = index_text(t);
  EXPECT_EQ(after.updated, 0u);
  EXPECT_EQ(after.removed, 0u);
}

TEST(IndexCommand, DamagedCacheIsSetAsideAndRebuilt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& db)> damage;
    std::vector<std::string> command;
  };
  auto garbage = [](const fs::path& db) { std::ofstream(db, std::ios::binary | std::ios::trunc) << std::string(8192, 'x'); };
  // Rounds half the size down to a multiple of 4096: 100000 bytes would leave 12 * 4096 = 49152.
  // The file then ends on a page boundary for pages of that size.
  auto truncate_half = [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2 / 4096 * 4096); };
  // Pages after the first few overwritten: the header and schema read fine, queries do not.
  auto scribble_tail = [](const fs::path& db) {
    std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
    auto size = fs::file_size(db);
    // Opening for both reading and writing keeps the content, so the first 12288 bytes survive.
    // The file must be longer than that, or the unsigned subtraction below wraps round.
    f.seekp(std::streamoff(4096 * 3));
    f << std::string(size - 4096 * 3, '\x5a');
  };
  const std::vector<std::string> search = {"search", "--paths-only", "zebra"};
  const std::vector<std::string> rebuild = {"index", "--rebuild"};
  for (const auto& c : std::vector<Case>{{"garbage, search", garbage, search},
                                         {"garbage, rebuild", garbage, rebuild},
                                         {"truncated, search", truncate_half, search},
                                         {"truncated, rebuild", truncate_half, rebuild},
                                         {"scribbled, search", scribble_tail, search},
                                         {"scribbled, rebuild", scribble_tail, rebuild}}) {
    TempDir t;
    fs::create_directories(t.path / ".norv");
    for (int i = 0; i < 60; ++i) put(t, "n" + std::to_string(i) + ".md", "# N" + std::to_string(i) + "\n\nsome words here\n");
    put(t, "z.md", "# Z\n\nzebra crossing\n");
    ASSERT_EQ(run_norv({"index"}, in_dir(t.str())).status, 0) << c.name;
    fs::path db = t.path / ".norv/cache.sqlite3";
    // SQLite takes a page from the write-ahead log in preference to the database file, so a
    // leftover log could hide the damage about to be done.
    ASSERT_FALSE(fs::exists(t.path / ".norv/cache.sqlite3-wal")) << c.name;
    c.damage(db);

    auto r = run_norv(c.command, in_dir(t.str()));
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    // rfind with position 0 tests for a prefix. Together with the count of line breaks below, it
    // allows one notice and nothing else.
    EXPECT_EQ(r.err.rfind("norv: the index was damaged (", 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    int aside = 0;
    for (const auto& e : fs::directory_iterator(t.path / ".norv"))
      if (e.path().filename().string().rfind("cache.sqlite3.corrupt-", 0) == 0) ++aside;
    EXPECT_GE(aside, 1) << c.name;
    // A second command must find a whole index: the right answer, and no notice this time.
    auto s = run_norv(search, in_dir(t.str()));
    EXPECT_EQ(s.status, 0) << c.name;
    // The time taken varies, so the text after " in " is copied from the output itself; all before
    // it is compared exactly.
    EXPECT_EQ(s.out, "z.md\n1 hit(s) in " + s.out.substr(s.out.find(" in ") + 4)) << c.name;
    EXPECT_EQ(s.err, "") << c.name;
  }
}

TEST(IndexCommand, UnreadableFilesAreNamed) {
  auto wrap = as_plain_user();
  if (!wrap) GTEST_SKIP() << "cannot drop root's file-permission override here";
  TempDir t;
  fs::create_directories(t.path / ".norv");
  put(t, "a.md", "# A\n");
  put(t, "locked.md", "# Locked\n");
  fs::permissions(t.path / "locked.md", fs::perms::none);
  auto r = run_norv({"index"}, in_dir(t.str()).wrapped(*wrap));
  // A file that cannot be read costs a line on standard error, not the scan: the exit status stays
  // 0. With --json, below, that line is left out.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "norv: cannot read locked.md: Permission denied (os error 13)\n");
  r = run_norv({"--json", "index"}, in_dir(t.str()).wrapped(*wrap));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  r = run_norv({"check"}, in_dir(t.str()).wrapped(*wrap));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "locked.md  unreadable_file     file cannot be read: Permission denied (os error 13)\n"
            "\n1 diagnostic: 1 unreadable_file\n");
  r = run_norv({"check", "locked.md"}, in_dir(t.str()).wrapped(*wrap));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("locked.md  unreadable_file"), std::string::npos) << r.out;
  fs::permissions(t.path / "locked.md", fs::perms::owner_all);
}

TEST(IndexCommand, ReadOnlyCacheStillAnswersReads) {
  auto wrap = as_plain_user();
  if (!wrap) GTEST_SKIP() << "cannot drop root's file-permission override here";
  TempDir t;
  fs::create_directories(t.path / ".norv");
  put(t, "a.md", "# A\n\nalpha words\n");
  ASSERT_EQ(run_norv({"index"}, in_dir(t.str())).status, 0);
  // Written after the index run and before the lock, so b.md turning up in the results would mean
  // that something had been indexed since.
  put(t, "b.md", "# B\n\nalpha again\n");  // not indexed: reads answer from the index as it is
  const std::vector<fs::path> locked = lock_cache(t.path);

  auto r = run_norv({"search", "--paths-only", "alpha"}, in_dir(t.str()).wrapped(*wrap));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 5), "a.md\n") << r.out;
  EXPECT_EQ(r.out.find("b.md"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  r = run_norv({"tags"}, in_dir(t.str()).wrapped(*wrap));
  EXPECT_EQ(r.status, 0) << r.err;

  // A scan has to write, so the command that could still read the index a moment ago must fail
  // here.
  r = run_norv({"index"}, in_dir(t.str()).wrapped(*wrap));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The system's cause, not SQLite's "attempt to write a readonly database".
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  // The checks made under the lock are EXPECTs, because a failed ASSERT would return before this
  // line and leave the folder locked.
  unlock_cache(locked);
}

// A note asked about that is on disk nowhere is missing, whether or not the index may be
// written: the lookup writes nothing for a file that is not there.
TEST(IndexCommand, ReadOnlyCacheSaysAMissingNoteIsMissing) {
  auto wrap = as_plain_user();
  if (!wrap) GTEST_SKIP() << "cannot drop root's file-permission override here";
  TempDir t;
  fs::create_directories(t.path / ".norv");
  put(t, "a.md", "# A\n\n[[b]]\n");
  ASSERT_EQ(run_norv({"index"}, in_dir(t.str())).status, 0);
  const std::vector<fs::path> locked = lock_cache(t.path);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // With --json the error is given twice, as an object on standard output and as text on standard
  // error. The last case shows that a note in the locked index is still answered.
  const std::vector<Case> cases = {
      {{"links", "missing.md"}, 1, "", "norv: no such file in vault: missing.md\n"},
      {{"links", "--outgoing", "missing.md"}, 1, "", "norv: no such file in vault: missing.md\n"},
      {{"--json", "links", "missing.md"}, 1, "{\"code\":1,\"error\":\"no such file in vault: missing.md\",\"ok\":false}\n",
       "norv: no such file in vault: missing.md\n"},
      {{"links", "--outgoing", "a.md"}, 0, "outgoing (1)\n  b  wiki   unresolved\n", ""},
  };
  for (const auto& c : cases) {
    auto r = run_norv(c.args, in_dir(t.str()).wrapped(*wrap));
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  unlock_cache(locked);
}
