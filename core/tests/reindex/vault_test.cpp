// Tests of the whole-vault reindex: incremental and full runs, stamps, names and batches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/platform/clock.hpp"
#include "core/platform/pool.hpp"
#include "core/reindex/reindex.hpp"
#include "core/tests/reindex/fixture.hpp"
#include "core/write/hash.hpp"

using norv::reindex_testing::TempVault;
using norv::reindex::whole_vault;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Gives every link an answer no run would give, so a test can see which links a run resolved
// again.
void unresolve(TempVault& t) {
  t.v().index().write_tx([](norv::index::Tx& tx) { tx.db().exec("UPDATE links SET dst_file = -1"); });
}
std::string resolved(TempVault& t) {
  auto c = t.column("SELECT count(*) FROM links WHERE dst_file IS NOT -1");
  return c.empty() ? "0" : c[0];
}

void base_vault(TempVault& t) {
  t.put("a.md", "# A\n[[b]] [[a]]\n");
  t.put("b.md", "# B\n");
  t.put("f/c.md", "c\n");
  t.put("f/d.md", "d\n");
}

}  // namespace

TEST(WholeReindex, IncrementalRunsSeeOnlyWhatChanged) {
  struct Case {
    const char* name;
    void (*change)(TempVault&);
    uint64_t updated;
    Strings changed;
    Strings removed;
    bool links_resolved;
  };
  const Case cases[] = {
      {"nothing", [](TempVault&) {}, 0, {}, {}, false},
      {"touch", [](TempVault& t) { t.shift_mtime("b.md", 5000); }, 0, {}, {}, false},
      {"edit", [](TempVault& t) { t.put("b.md", "# B2\n"); t.shift_mtime("b.md", 5000); }, 1, {"b.md"}, {}, true},
      {"delete note", [](TempVault& t) { fs::remove(t.abs("b.md")); }, 0, {}, {"b.md"}, true},
      // No link names what these change, so no link needs a new answer.
      {"delete folder", [](TempVault& t) { fs::remove_all(t.abs("f")); }, 0, {}, {"f", "f/c.md", "f/d.md"}, false},
      {"new nested folders", [](TempVault& t) { t.put("a/b/x.md", "x\n"); }, 1, {"a", "a/b", "a/b/x.md"}, {}, false},
      {"new note a link names", [](TempVault& t) { t.put("f/b.md", "b\n"); }, 1, {"f/b.md"}, {}, true},
      {"config only", [](TempVault& t) { t.put(".norv/vault.yaml", "version: 1\n"); t.shift_mtime(".norv/vault.yaml", 5000); },
       1, {".norv/vault.yaml"}, {}, false},
      {"symlink and pruned folders", [](TempVault& t) {
         fs::create_symlink(t.abs("a.md"), t.abs("link.md"));
         t.put("node_modules/p/x.md", "x\n");
         t.put(".git/y.md", "y\n");
       }, 0, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    base_vault(t);
    auto first = whole_vault(t.v(), false);
    EXPECT_EQ(first.updated, first.scanned);
    unresolve(t);
    c.change(t);
    auto rep = whole_vault(t.v(), false);
    EXPECT_EQ(rep.updated, c.updated);
    EXPECT_EQ(rep.changed_paths, c.changed);
    EXPECT_EQ(rep.removed_paths, c.removed);
    uint64_t files_removed = 0;
    for (auto& p : c.removed) files_removed += p.ends_with(".md");
    EXPECT_EQ(rep.removed, files_removed);
    EXPECT_EQ(resolved(t) != "0", c.links_resolved);
  }
}

TEST(WholeReindex, FullRunReparsesEverythingAndRecordsMeta) {
  TempVault t;
  base_vault(t);
  whole_vault(t.v(), false);
  auto rep = whole_vault(t.v(), true);
  EXPECT_EQ(rep.updated, rep.scanned);
  EXPECT_EQ(rep.scanned, 6u) << "four notes and two configuration files";
  EXPECT_TRUE(rep.changed_paths.empty());
  EXPECT_TRUE(rep.removed_paths.empty());
  EXPECT_EQ(t.one("SELECT v FROM meta WHERE k = ?1", "renderer_version"), "6");
  std::string built = t.one("SELECT v FROM meta WHERE k = ?1", "built_at");
  EXPECT_NEAR(std::stod(built), double(std::time(nullptr)), 60.0);
}

norv::platform::clock::TimePoint g_now;
norv::platform::clock::TimePoint driven_now() { return g_now; }

TEST(WholeReindex, StampsFollowTheProgramClock) {
  namespace clock = norv::platform::clock;
  struct Restore {
    ~Restore() { clock::set_now(nullptr); }
  } restore;
  TempVault t;
  t.put("a.md", "# A\n");
  g_now = clock::TimePoint(std::chrono::milliseconds(1718452800123));
  clock::set_now(driven_now);
  whole_vault(t.v(), false);
  EXPECT_EQ(t.one("SELECT v FROM meta WHERE k = ?1", "built_at"), "1718452800");
  EXPECT_EQ(t.one("SELECT indexed_at FROM files WHERE path = ?1", "a.md"), "1718452800");
  // Only the modification time moves: the row is restamped, not parsed again.
  g_now += std::chrono::hours(1);
  t.shift_mtime("a.md", 2000);
  auto rep = whole_vault(t.v(), false);
  EXPECT_EQ(rep.updated, 0u);
  EXPECT_EQ(t.one("SELECT v FROM meta WHERE k = ?1", "built_at"), "1718456400");
  EXPECT_EQ(t.one("SELECT indexed_at FROM files WHERE path = ?1", "a.md"), "1718456400");
}

TEST(WholeReindex, WalkedNamesAreStoredAsVaultPathsThatMatchOnTheNextRun) {
  TempVault t;
  // Plain ASCII, a name with spaces and extra dots, and a composed non-ASCII folder name, which
  // takes the full normalisation.
  t.put("plain/a b.md", "a\n");
  t.put("plain/x..y.md", "x\n");
  t.put("\xc3\xa9t\xc3\xa9/n.md", "n\n");
  auto first = whole_vault(t.v(), false);
  EXPECT_EQ(first.updated, first.scanned);
  const Strings notes = t.column("SELECT path FROM files WHERE kind = 'md' ORDER BY path");
  EXPECT_EQ(notes, (Strings{"plain/a b.md", "plain/x..y.md", "\xc3\xa9t\xc3\xa9/n.md"}));
  // The next run finds each walked file under its stored path: nothing changed, nothing removed.
  auto again = whole_vault(t.v(), false);
  EXPECT_EQ(again.updated, 0u);
  EXPECT_EQ(again.removed, 0u);
  EXPECT_TRUE(again.changed_paths.empty());
  EXPECT_TRUE(again.removed_paths.empty());
}

TEST(WholeReindex, TouchingAFewReparsesExactlyThose) {
  TempVault t;
  const int n = 400;
  for (int i = 0; i < n; ++i) t.put("n/" + std::to_string(i % 7) + "/note" + std::to_string(i) + ".md", "# N\n[[note1]]\n");
  EXPECT_EQ(whole_vault(t.v(), false).updated, uint64_t(n + 2));
  Strings touched;
  for (int i = 3; i < n; i += n / 10) {
    std::string p = "n/" + std::to_string(i % 7) + "/note" + std::to_string(i) + ".md";
    t.put(p, "# N edited\n");
    t.shift_mtime(p, 5000);
    touched.push_back(p);
  }
  std::sort(touched.begin(), touched.end());
  auto rep = whole_vault(t.v(), false);
  EXPECT_EQ(rep.updated, touched.size());
  EXPECT_EQ(rep.changed_paths, touched);
  EXPECT_EQ(rep.scanned, uint64_t(n + 2));
}

TEST(WholeReindex, WritesInBatchesOfAThousand) {
  TempVault t;
  for (int i = 0; i < 2498; ++i) t.put("p" + std::to_string(i) + ".md", "x\n");
  std::vector<std::pair<uint64_t, uint64_t>> ticks;
  uint64_t gen = t.v().index().generation();
  auto rep = whole_vault(t.v(), false, [&](uint64_t done, uint64_t total) { ticks.emplace_back(done, total); });
  EXPECT_EQ(rep.updated, 2500u);
  using Ticks = std::vector<std::pair<uint64_t, uint64_t>>;
  EXPECT_EQ(ticks, (Ticks{{1000, 2500}, {2000, 2500}, {2500, 2500}}));
  // Three batches, the indexes set aside before them and made after them, the full-text merge
  // after them, link resolution and two meta values (no folder rows to sync).
  EXPECT_EQ(t.v().index().generation() - gen, 9u);
}

TEST(WholeReindex, AFirstBuildLeavesEveryIndexAndTheSameLinks) {
  // Past one batch a first build writes its rows without some indexes and makes them after.
  const char* kIndexes = "SELECT name || ' ' || sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name";
  TempVault fresh;
  fresh.v().index().writer();
  for (int n : {10, 1010}) {
    SCOPED_TRACE(n);
    TempVault t;
    for (int i = 0; i < n; ++i)
      t.put("d" + std::to_string(i % 7) + "/p" + std::to_string(i) + ".md",
            "[[p" + std::to_string((i * 31 + 5) % n) + "]] [[d3/p" + std::to_string(i) + "]] [[nowhere]]\n");
    whole_vault(t.v(), false);
    EXPECT_EQ(t.column(kIndexes), fresh.column(kIndexes));
    // By name (a unique suffix), by folder and name, and unresolved.
    int resolved = 0;
    for (int i = 0; i < n; ++i) resolved += (i % 7 == 3) ? 2 : 1;
    EXPECT_EQ(t.column("SELECT count(*) FROM links WHERE dst_file IS NOT NULL"), Strings{std::to_string(resolved)});
    EXPECT_EQ(t.column("SELECT count(*) FROM links l JOIN files g ON g.id = l.dst_file WHERE l.dst_path NOT LIKE 'd3/%' "
                       "AND g.path <> 'd' || (CAST(substr(l.dst_path, 2) AS INTEGER) % 7) || '/' || l.dst_path || '.md'"),
              Strings{"0"});
  }
}

TEST(WholeReindex, FullRebuildOfAFilledIndexReplacesEveryTextOnce) {
  TempVault t;
  const int n = 1200;  // more than one batch
  for (int i = 0; i < n; ++i) t.put("p" + std::to_string(i) + ".md", "old words\n");
  whole_vault(t.v(), false);
  for (int i = 0; i < n; ++i) t.put("p" + std::to_string(i) + ".md", "new words\n");
  EXPECT_EQ(whole_vault(t.v(), true).updated, uint64_t(n + 2));
  EXPECT_EQ(t.one("SELECT count(*) FROM notes_fts WHERE notes_fts MATCH ?1", "old"), "0");
  EXPECT_EQ(t.one("SELECT count(*) FROM notes_fts WHERE notes_fts MATCH ?1", "new"), std::to_string(n));
  EXPECT_EQ(t.one("SELECT count(*) FROM notes_tri WHERE notes_tri MATCH ?1", "new"), std::to_string(n));
  // The rebuild turns segment rewriting after deletes off while it runs, and back on after.
  for (const char* table : {"notes_fts_config", "notes_tri_config"})
    EXPECT_EQ(t.one(std::string("SELECT v FROM ") + table + " WHERE k = ?1", "deletemerge"), "10") << table;
}

TEST(WholeReindex, StreamedKindsAreHashedWithoutText) {
  TempVault t;
  const std::string big(300000, 'q');
  struct Case {
    const char* path;
    norv::types::Kind kind;
  };
  const Case cases[] = {{"img.png", norv::types::Kind::Asset},
                        {"book.xlsx", norv::types::Kind::Workbook},
                        {".norv/extra.yaml", norv::types::Kind::Config}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    t.put(c.path, big);
    norv::reindex::PreparedFile cand{.path = c.path, .kind = c.kind, .size = big.size()};
    auto p = norv::reindex::prepare_file(t.v(), cand, false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->hash, norv::write::hash_bytes(big));
    ASSERT_TRUE(p->parsed);
    EXPECT_TRUE(p->parsed->body.empty());
  }
  norv::reindex::PreparedFile gone{.path = "missing.md", .kind = norv::types::Kind::Md};
  EXPECT_FALSE(norv::reindex::prepare_file(t.v(), gone, false));
}

// The walk saw a plain file; by the read a link (to a device, to a FIFO, to another note) stands
// there. The read refuses it unread and says why, for the index's unreadable record.
TEST(WholeReindex, LinkSwappedInAfterTheWalkIsRefusedUnread) {
  TempVault t;
  t.put("real.md", "# Real\n");
  ASSERT_EQ(::mkfifo(t.abs("fifo").c_str(), 0644), 0);
  struct Case {
    const char* path;
    norv::types::Kind kind;
    std::string target;
  };
  const Case cases[] = {{"n.md", norv::types::Kind::Md, "/dev/zero"},
                        {"t.csv", norv::types::Kind::Sheet, "/dev/zero"},
                        {"img.png", norv::types::Kind::Asset, "/dev/zero"},
                        {"f.md", norv::types::Kind::Md, t.abs("fifo")},
                        {"r.md", norv::types::Kind::Md, t.abs("real.md")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    t.put(c.path, "walked\n");
    norv::reindex::PreparedFile cand{.path = c.path, .kind = c.kind, .size = 7};
    std::filesystem::remove(t.abs(c.path));
    std::filesystem::create_symlink(c.target, t.abs(c.path));
    std::string why;
    EXPECT_FALSE(norv::reindex::prepare_file(t.v(), cand, true, &why));
    EXPECT_EQ(why, "not a regular file");
  }
}

TEST(WorkerPool, KeepsInputOrderAndStopsAtTheFirstError) {
  auto squares = norv::pool::map<size_t>(5000, [](size_t i) { return i * i; });
  ASSERT_EQ(squares.size(), 5000u);
  for (size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i) << "index " << i;

  // Nested runs from inside a body finish (the caller works on its own run).
  auto sums = norv::pool::map<size_t>(16, [](size_t i) {
    auto inner = norv::pool::map<size_t>(100, [i](size_t k) { return i + k; });
    size_t s = 0;
    for (auto x : inner) s += x;
    return s;
  });
  for (size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(sums[i], 100 * i + 4950) << "index " << i;

  std::atomic<size_t> ran{0};
  EXPECT_THROW(norv::pool::for_each_index(100000,
                                          [&](size_t i) {
                                            ran.fetch_add(1);
                                            if (i == 10) throw std::runtime_error("boom");
                                            // Later items take a moment, so a thrower that is
                                            // descheduled on a busy machine cannot see all of
                                            // them run before the pool stops.
                                            if (i > 10) std::this_thread::sleep_for(std::chrono::microseconds(50));
                                          }),
               std::runtime_error);
  EXPECT_LT(ran.load(), 100000u);
}

TEST(WholeReindex, TerminalProgressOnlyForATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(norv::reindex::terminal_progress(fds[1])) << "a pipe gets no progress";
  ::close(fds[0]);
  ::close(fds[1]);

  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  auto sink = norv::reindex::terminal_progress(slave);
  ASSERT_TRUE(sink);
  // A run that ends at once shows nothing.
  sink(1000, 2000);
  sink(2000, 2000);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[64];
  EXPECT_LT(::read(master, buf, sizeof buf), 1);
  ::close(slave);
  ::close(master);
}

// Past the first moment the line names the work and its count, and the end clears it once.
TEST(WholeReindex, TerminalProgressNamesItsWork) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  auto sink = norv::reindex::terminal_progress(slave, "checking");
  ASSERT_TRUE(sink);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the quiet start
  sink(64, 128);
  sink(128, 128);
  sink(128, 128);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  EXPECT_EQ(got, "\rchecking 64/128 files\033[K\r\033[K");
  ::close(slave);
  ::close(master);
}
