#include <gtest/gtest.h>

#include <algorithm>

#include "core/reindex/ready.hpp"
#include "core/reindex/reindex.hpp"
#include "core/tests/reindex/fixture.hpp"

using norv::reindex_testing::TempVault;
using Strings = std::vector<std::string>;

namespace {

bool has(const Strings& files, const std::string& path) {
  return std::find(files.begin(), files.end(), path) != files.end();
}

}  // namespace

// A reading command answers from an index it finds current, and otherwise gets what the full
// readiness check gives: a first build, or the catch-up a stale mark asks for.
TEST(OpenIndexToRead, ReadsACurrentIndexAsItIsAndCatchesUpOrBuildsOtherwise) {
  struct Case {
    const char* name;
    bool build_first;   // a whole-vault run before the command
    bool mark_stale;    // a re-index of ours could not be written
    bool sees_later_note;  // the note written after the build has a row afterwards
  };
  const Case cases[] = {
      {"never built", false, false, true},
      {"current", true, false, false},
      {"stale", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    t.put("a.md", "# A\nalpha\n");
    if (c.build_first) norv::reindex::whole_vault(t.v(), false);
    if (c.mark_stale) t.v().index().mark_stale();
    t.put("b.md", "# B\nbeta\n");
    t.handle() = norv::Vault::open_with(t.root());  // a new process's handle

    norv::reindex::open_index_to_read(t.v(), true);
    const Strings files = t.files();
    EXPECT_TRUE(has(files, "a.md"));
    EXPECT_EQ(has(files, "b.md"), c.sees_later_note);
    EXPECT_FALSE(t.v().index().take_stale()) << "the mark is consumed once caught up";

    // Writes through the same handle open the writer on demand and keep the index current.
    t.put("c.md", "# C\n");
    t.v().reindex_path("c.md");
    EXPECT_TRUE(has(t.files(), "c.md"));
  }
}
