// A handle that merges the full-text segments in the background: after any number of small
// edits, with or without the merges run, and after a writer killed at any moment, every search
// finds what an index written afresh from the same texts finds, and the tables' stored settings
// are those other writers had before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "core/tests/index/fixture.hpp"

namespace norv::index::testing {
namespace {

using V = std::vector<std::string>;

const V kWords = {"amber", "basalt", "cobalt", "dune", "ember", "fjord", "garnet", "harbor", "iris", "jade"};
constexpr int kPaths = 12;

std::string path_of(int n) { return "notes/n" + std::to_string(n) + ".md"; }

// Edit i of a walk: which note it rewrites and the text it leaves there (two or three words and
// the edit's own number, so every version differs).
std::pair<std::string, std::string> edit(uint32_t seed, int i) {
  std::mt19937 rng(seed * 7919u + uint32_t(i));
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::string body = kWords[pick(kWords.size())] + " " + kWords[pick(kWords.size())];
  if (pick(2)) body += " " + kWords[pick(kWords.size())];
  body += " v" + std::to_string(i);
  return {path_of(int(pick(kPaths))), body};
}

void write(Index& ix, const std::string& path, const std::string& body, int i) {
  ix.write_tx([&](Tx& tx) {
    Fixture::upsert(tx, path, Note().title("t").body(body).prop("v", FmValue::number(i)), "v" + std::to_string(i));
  });
}

V rows(Index& ix, const std::string& sql) {
  return ix.with_reader([&](Connection& db) {
    V out;
    Stmt s = db.prepare(sql);
    while (s.step()) out.push_back(s.col_text(0));
    return out;
  });
}

// What both full-text tables find for every word, by path.
V searches(Index& ix) {
  V out;
  for (const auto& w : kWords) {
    for (const std::string table : {"notes_fts", "notes_tri"}) {
      std::string probe = table == "notes_tri" ? w.substr(1, 3) : w;
      for (const auto& p : rows(ix, "SELECT f.path FROM " + table + " JOIN files f ON f.id = " + table +
                                        ".rowid WHERE " + table + " MATCH '" + probe + "' ORDER BY 1"))
        out.push_back(table + " " + w + " " + p);
    }
  }
  return out;
}

using Texts = std::map<std::string, std::pair<std::string, int>>;

V fresh_searches(const Texts& texts) {
  Fixture fresh;
  for (const auto& [path, t] : texts) write(*fresh.ix, path, t.first, t.second);
  return searches(*fresh.ix);
}

V settings(Index& ix) {
  V out;
  for (const std::string table : {"notes_fts", "notes_tri"})
    for (auto& r : rows(ix, "SELECT k || '=' || quote(v) FROM " + table + "_config ORDER BY k"))
      out.push_back(table + " " + r);
  return out;
}

TEST(MergeInBackground, SearchesFindWhatAFreshIndexFinds) {
  struct Case {
    const char* name;
    const char* stored;  // automerge stored before the edits, or none
  };
  const Case cases[] = {{"default automerge", nullptr}, {"stored automerge", "8"}, {"merging off", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write(*f.ix, "first.md", "start", 0);
    if (c.stored)
      f.ix->write_tx([&](Tx& tx) {
        for (const char* t : {"notes_fts", "notes_tri"})
          tx.db().exec((std::string("INSERT INTO ") + t + "(" + t + ", rank) VALUES('automerge', " + c.stored + ")").c_str());
      });
    const V before = settings(*f.ix);
    f.ix->merge_in_background();
    Texts texts{{"first.md", {"start", 0}}};
    // Enough single edits for many small segments per level; every so often the merges run.
    for (int i = 1; i <= 240; ++i) {
      auto [path, body] = edit(1, i);
      write(*f.ix, path, body, i);
      texts[path] = {body, i};
      if (i % 60 == 0) {
        SCOPED_TRACE("edit " + std::to_string(i));
        const V want = fresh_searches(texts);
        EXPECT_EQ(searches(*f.ix), want);
        EXPECT_TRUE(f.ix->merge_pending());
        EXPECT_EQ(searches(*f.ix), want);
        EXPECT_EQ(settings(*f.ix), before);
      }
    }
    // A removal and a batch too large to defer its merging.
    ASSERT_TRUE(f.remove("first.md"));
    texts.erase("first.md");
    f.ix->write_tx([&](Tx& tx) {
      for (int n = 0; n < int(Tx::kDeferredMergeRows) + 8; ++n) {
        std::string p = "bulk/" + std::to_string(n) + ".md";
        Fixture::upsert(tx, p, Note().title("t").body("iris bulk").prop("v", FmValue::number(-1)), "b");
        texts[p] = {"iris bulk", -1};
      }
    });
    const V want = fresh_searches(texts);
    EXPECT_EQ(searches(*f.ix), want);
    EXPECT_EQ(settings(*f.ix), before);
    // Another handle on the same file (another process's view) reads the same.
    auto other = Index::open(f.ix->path());
    EXPECT_EQ(searches(*other), want);
    EXPECT_EQ(settings(*other), before);
  }
}

// Segments of each full-text table.
std::vector<int> segments(Index& ix) {
  std::vector<int> out;
  for (const std::string table : {"notes_fts", "notes_tri"})
    out.push_back(std::stoi(rows(ix, "SELECT count(DISTINCT segid) FROM " + table + "_idx")[0]));
  return out;
}

// A build that merges at its end: each transaction leaves a segment of its own, more than a
// flush would ever let pile up, with the stored settings as they were after every commit; one
// merge then leaves a segment per table, and every search finds what a fresh index finds. A build
// cut short before that merge leaves settings under which the next commit merges as ever.
TEST(MergeAtEnd, OneMergeLeavesWhatAFreshIndexHolds) {
  struct Case {
    const char* name;
    const char* stored;  // settings stored before the build, or none
  };
  const Case cases[] = {{"tables' own settings", nullptr},
                        {"stored settings", "('automerge', 8), ('crisismerge', 4)"}};
  constexpr int kCommits = 40;  // beyond the tables' own crisis level of 16 segments
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.stored)
      f.ix->write_tx([&](Tx& tx) {
        for (const char* t : {"notes_fts", "notes_tri"})
          tx.db().exec((std::string("INSERT INTO ") + t + "(" + t + ", rank) VALUES" + c.stored).c_str());
      });
    const V before = settings(*f.ix);
    f.ix->set_merge_at_end(true);
    Texts texts;
    for (int i = 0; i < kCommits; ++i) {
      auto [path, body] = edit(2, i);
      path = "n" + std::to_string(i) + ".md";
      write(*f.ix, path, body, i);
      texts[path] = {body, i};
      ASSERT_EQ(settings(*f.ix), before) << "after commit " << i;
    }
    const V want = fresh_searches(texts);
    EXPECT_EQ(segments(*f.ix), (std::vector<int>{kCommits, kCommits}));
    EXPECT_EQ(searches(*f.ix), want);
    f.ix->set_merge_at_end(false);
    {
      // The same file as a build cut short leaves it: the next commit merges.
      Fixture cut;
      for (const auto& [path, t] : texts) {
        cut.ix->set_merge_at_end(true);
        write(*cut.ix, path, t.first, t.second);
      }
      cut.ix->set_merge_at_end(false);
      write(*cut.ix, "after.md", "iris", kCommits);
      Texts more = texts;
      more["after.md"] = {"iris", kCommits};
      for (int n : segments(*cut.ix)) EXPECT_LT(n, kCommits);
      EXPECT_EQ(searches(*cut.ix), fresh_searches(more));
    }
    f.ix->merge_text_at_once();
    EXPECT_EQ(segments(*f.ix), (std::vector<int>{1, 1}));
    EXPECT_EQ(searches(*f.ix), want);
    EXPECT_EQ(settings(*f.ix), before);
  }
}

// A writer that defers its merges and runs them between edits, killed at a random moment: the
// file it leaves holds some edit's complete state, and searching it finds what a fresh index of
// that state finds.
TEST(MergeInBackground, AKilledWriterLeavesSearchesAFreshIndexAgreesWith) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pause_us(0, 80000);
  TempDir dir;
  const std::string db = dir.file(".norv/cache.sqlite3");
  int next = 1;  // the child's first edit number this round
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        auto ix = Index::open(db);
        ix->merge_in_background();
        for (int i = next; i < next + 400; ++i) {
          auto [path, body] = edit(2, i);
          write(*ix, path, body, i);
          if (i % 7 == 0) ix->merge_pending();
        }
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    auto ix = Index::open(db);
    // Each file's hash names the edit that wrote it, and so its text.
    Texts texts;
    int last = next - 1;
    for (const auto& r : rows(*ix, "SELECT path || '|' || hash FROM files")) {
      auto bar = r.find('|');
      int i = std::stoi(r.substr(bar + 2));
      texts[r.substr(0, bar)] = {edit(2, i).second, i};
      last = std::max(last, i);
    }
    EXPECT_EQ(searches(*ix), fresh_searches(texts));
    next = last + 1;
  }
}

}  // namespace
}  // namespace norv::index::testing
