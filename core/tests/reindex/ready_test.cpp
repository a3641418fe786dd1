// Tests of opening the index to read: as it is when current, caught up or built otherwise.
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

// The reading road takes an index as it stands only when every mark of a current one is there;
// each missing or different mark sends the command through the writer's open, which mends it
// (or builds anew) before the read.
TEST(OpenIndexToRead, TakesTheWritersRoadForEachMarkThatIsNotCurrent) {
  struct Case {
    const char* name;
    const char* tamper;    // SQL run on the built index
    bool sees_later_note;  // rebuilt: the note written after the build has a row
  };
  const Case cases[] = {
      {"current", "", false},
      {"older schema", "UPDATE meta SET v = '7' WHERE k = 'schema_version'", true},
      {"schema version of another type", "UPDATE meta SET v = x'38' WHERE k = 'schema_version'", false},
      {"never finished a build", "DELETE FROM meta WHERE k = 'built_at'", true},
      {"no vault id", "DELETE FROM meta WHERE k = 'vault_id'", false},
      {"a key that is not text", "UPDATE meta SET k = CAST(k AS BLOB) WHERE k = 'vault_id'", false},
      {"no leaf index", "DROP INDEX files_leaf", false},
      {"no link leaf index", "DROP INDEX links_dst_leaf", false},
      {"only configuration files", "UPDATE files SET kind = 'config'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    t.put("a.md", "# A\nalpha\n");
    norv::reindex::whole_vault(t.v(), false);
    if (*c.tamper) t.v().index().write_tx([&](norv::index::Tx& tx) { tx.db().exec(c.tamper); });
    t.put("b.md", "# B\nbeta\n");
    t.handle().reset();  // its writer closes, as at a process's end
    t.handle() = norv::Vault::open_with(t.root());

    norv::reindex::open_index_to_read(t.v(), true);
    EXPECT_EQ(has(t.files(), "b.md"), c.sees_later_note);
    // Whichever road it took, the index it reads is a current one: the writer's open restores
    // each of these marks (or makes a new file); the reading road found them all.
    EXPECT_NE(t.one("SELECT v FROM meta WHERE k = ?1", "vault_id"), "<none>");
    EXPECT_EQ(t.one("SELECT typeof(v) || v FROM meta WHERE k = ?1", "schema_version"), "text8");
    EXPECT_EQ(t.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE '%leaf' ORDER BY name"),
              (Strings{"files_leaf", "links_dst_leaf"}));
  }
}
