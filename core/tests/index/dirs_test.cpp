// Folder rows: insert, remove_under and sync_dirs.
#include <gtest/gtest.h>

#include "core/index/dirs.hpp"
#include "core/tests/index/fixture.hpp"

namespace norv::index::testing {
namespace {

using V = std::vector<std::string>;

// All folders go in through one transaction, in list order; a folder listed twice is simply
// inserted twice.
void store(Fixture& f, const V& folders) {
  f.ix->write_tx([&](Tx& tx) {
    for (const auto& d : folders) dirs::insert(tx, d);
  });
}
V stored(Fixture& f) { return f.rows("SELECT path FROM dirs ORDER BY path"); }

TEST(Dirs, SyncDirsTable) {
  struct Case {
    const char* name;
    V before;
    const char* prefix;
    std::set<std::string> walked;
    V added, removed, after;
  };
  // The second row shows where a prefix ends: under "a" the walk found only "a", so "a/b" goes,
  // while "ab" stays because it merely begins with the same letter.
  const Case cases[] = {
      {"whole vault", {"a", "a/b", "c"}, "", {"a", "d"}, {"d"}, {"a/b", "c"}, {"a", "d"}},
      {"prefix leaves its siblings alone", {"a", "a/b", "ab"}, "a", {"a"}, {}, {"a/b"}, {"a", "ab"}},
      {"parent and child both removed", {"x", "x/y", "x/y/z"}, "", {}, {}, {"x", "x/y", "x/y/z"}, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    store(f, c.before);
    auto [added, removed] = f.ix->sync_dirs(c.prefix, c.walked);
    EXPECT_EQ(added, c.added) << c.name;
    EXPECT_EQ(removed, c.removed) << c.name;
    EXPECT_EQ(stored(f), c.after) << c.name;
  }
}

TEST(Dirs, UnchangedWalkOpensNoTransaction) {
  Fixture f;
  store(f, {"a", "b"});
  // Read after store, which writes too, so the difference counts the sync_dirs calls alone: none
  // for an equal walk, one for the walk that lost "b".
  uint64_t g = f.ix->generation();
  auto [added, removed] = f.ix->sync_dirs("", {"a", "b"});
  EXPECT_TRUE(added.empty() && removed.empty());
  EXPECT_EQ(f.ix->generation(), g);
  f.ix->sync_dirs("", {"a"});
  EXPECT_EQ(f.ix->generation(), g + 1);
}

TEST(Dirs, InsertTwiceAndRemoveUnder) {
  Fixture f;
  store(f, {"a", "a", "a/x/y", "ab", "a.md"});
  // Removing "a" takes "a/x/y" with it, two levels down, and leaves "ab" and "a.md".
  f.ix->write_tx([](Tx& tx) { dirs::remove_under(tx, "a"); });
  EXPECT_EQ(stored(f), (V{"a.md", "ab"}));
}

}  // namespace
}  // namespace norv::index::testing
