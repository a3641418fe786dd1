// Readers on other connections and handles never see a write transaction half done: a note's
// rows always come from one version, and files written together appear together.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/tests/index/fixture.hpp"

namespace norv::index::testing {
namespace {

// Runs one writer against three reader threads on two handles and looks for mixed versions. The
// writer commits versions 1 to 150 of two files, and title, hash, tags and headings are all built
// from the version number. A reader can therefore spot a torn read by comparing the fields with
// each other, without knowing which version is current.
Note version(int k) {
  Note n;
  std::string v = "v" + std::to_string(k);
  n.title(v).body("body of " + v);
  for (int i = 0; i < 5; ++i) n.tag(v + "-" + std::to_string(i)).heading(v + " heading " + std::to_string(i));
  return n;
}

// Empty when consistent, else what was wrong.
std::string check(Index& ix) {
  if (auto m = ix.note_meta("a.md")) {
    std::string v = m->hash;
    if (m->title != v) return "title " + m->title.value_or("-") + " with hash " + v;
    if (m->tags.size() != 5 || m->headings.size() != 5) return "partial child rows of " + v;
    for (auto& t : m->tags)
      if (t.rfind(v + "-", 0) != 0) return "tag " + t + " with hash " + v;
    for (auto& h : m->headings)
      if (h.text.rfind(v + " ", 0) != 0) return "heading " + h.text + " with hash " + v;
  }
  auto st = ix.stamps();
  bool a = st.count("a.md"), b = st.count("b.md");
  if (a != b) return "a.md and b.md not written together";
  if (a && st["a.md"].hash != st["b.md"].hash) return "a.md at " + st["a.md"].hash + ", b.md at " + st["b.md"].hash;
  return "";
}

TEST(Concurrency, ReadersSeeWholeTransactionsOnly) {
  Fixture f;
  // Opening a handle touches no file, so this creates the database before the other handle and the
  // readers need it.
  f.ix->writer();
  auto other = Index::open(f.ix->path());  // another handle: its own writer and readers
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string problem;
  std::mutex problem_lock;

  std::thread writer([&] {
    for (int k = 1; k <= 150; ++k) {
      std::string h = "v" + std::to_string(k);
      f.ix->write_tx([&](Tx& tx) {
        const Note a = version(k);
        Index::upsert(tx, "a.md", Kind::Md, k, k, k, h, a.parsed(), a.parsed().body);
        Index::upsert(tx, "b.md", Kind::Md, k, k, k, h, Note().link("a").parsed(), "");
        // Each tenth version removes both files in the transaction that wrote them, so readers
        // must never see those versions. 150 is one of them, so neither file is left at the end.
        if (k % 10 == 0) Index::remove_path(tx, "b.md"), Index::remove_path(tx, "a.md");
      });
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (Index* ix : {f.ix.get(), other.get(), other.get()})
    readers.emplace_back([&, ix] {
      while (!done) {
        std::string p = check(*ix);
        ++reads;
        if (!p.empty()) {
          std::lock_guard<std::mutex> l(problem_lock);
          if (problem.empty()) problem = p;
        }
      }
    });
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(problem, "");
  // Guards against passing without a single check made while the writer ran.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(check(*other), "");
}

}  // namespace
}  // namespace norv::index::testing
