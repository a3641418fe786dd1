// Shared-space registries, where their entries mount, the overlap rules, and following a move.
#include "sync/mounts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sync/error.hpp"
#include "sync/state_records.hpp"
#include "sync/tests/support.hpp"

using namespace norv::sync;
using scope::Mount;
using scope::Mounts;
using synctest::TempDir;
using synctest::write_file;
namespace fs = std::filesystem;

namespace {

// Entries need ids that parse as UUIDs. An id such as "x" makes space::read throw, and
// Mounts::read reports that entry as a problem.
const char* kA = "00000000-0000-7000-0000-00000000000a";
const char* kB = "00000000-0000-7000-0000-00000000000b";
const char* kC = "00000000-0000-7000-0000-00000000000c";

// Builds a registry file's text from pairs of vault id and raw JSON members. The second string is
// pasted in unescaped, so callers write its quotes themselves. Names follow position, so the first
// entry is always N0, the name the expected overlap messages quote. {kA, "\"prefix\": \"Team\""}
// becomes an object with kA as vault_id, name N0 and prefix Team.
std::string registry(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string s = "{\"version\": 1, \"spaces\": [";
  for (size_t i = 0; i < entries.size(); ++i)
    s += std::string(i ? "," : "") + "{\"vault_id\": \"" + entries[i].first + "\", \"name\": \"N" + std::to_string(i) +
         "\", " + entries[i].second + "}";
  return s + "]}";
}

}  // namespace

// Rejected texts cover a missing or repeated field, another version, a bad id, a null name and
// text after the closing brace. Unknown members and an absent spaces list are accepted.
TEST(Registry, Reading) {
  struct Case {
    std::string text, error;  // error: the start of the StateUnreadable reason, "" when it reads
    size_t entries = 0;
  } cases[] = {
      {"{\"version\": 1}", ""},
      {"{\"version\": 1, \"spaces\": [], \"extra\": {}}", ""},
      {std::string("{\"version\": 1, \"spaces\": [{\"vault_id\": \"") + kA + "\", \"prefix\": \"T\", \"remote\": null, \"joined_at\": null}]}", "", 1},
      {"{\"spaces\": []}", "missing field `version` at line 1 column 14"},
      {"{\"version\": 1, \"version\": 1}", "duplicate field `version`"},
      {"{\"version\": 2}", "version 2, this build reads version 1"},
      {std::string("{\"version\": 1, \"spaces\": [{\"vault_id\": \"") + kA + "\"}]}", "missing field `prefix`"},
      {"{\"version\": 1, \"spaces\": [{\"prefix\": \"T\"}]}", "missing field `vault_id`"},
      {"{\"version\": 1, \"spaces\": [{\"vault_id\": \"x\", \"prefix\": \"T\"}]}", "invalid value"},
      {std::string("{\"version\": 1, \"spaces\": [{\"vault_id\": \"") + kA + "\", \"prefix\": \"T\", \"name\": null}]}", "invalid type: null"},
      {"{\"version\": 1} x", "trailing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh folder for each case, so no registry from an earlier case can be read.
    TempDir t;
    write_file(space::registry_path(t.path, "u1"), c.text);
    try {
      auto e = space::read(t.path, "u1");
      // Reached only when the read did not throw, so a case that names an error fails here.
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(e.size(), c.entries);
      // An absent name or role reads as an empty string, and a null remote or joined_at counts as
      // not set. A null name, by contrast, is an error in the table above.
      if (!e.empty()) EXPECT_TRUE(e[0].name.empty() && e[0].role.empty() && !e[0].joined_at && !e[0].remote);
    } catch (const error::Error& e) {
      EXPECT_EQ(e.kind(), error::Kind::StateUnreadable);
      EXPECT_EQ(e.first(), space::registry_path(t.path, "u1"));
      // "trailing" is a marker rather than message text: that case checks only that the reason
      // gives a position. The others compare the start of the reason, so what follows it may vary.
      if (c.error == "trailing") EXPECT_NE(e.second().find(" at line 1 column "), std::string::npos) << e.second();
      else EXPECT_EQ(e.second().rfind(c.error, 0), 0u) << e.second();
    }
  }
  TempDir t;
  // An account without a registry file has no entries, which is not an error.
  EXPECT_TRUE(space::read(t.path, "nobody").empty());
}

TEST(Registry, Resolve) {
  TempDir t;
  // One real note and one folder with a note's name. Resolving looks at the disk for the second:
  // Archive.md is a folder here, so its flag is false, while Other/Plan.md does not exist and
  // still counts as a single note by its ending.
  write_file(fs::path(t.path) / "Notes" / "Plan.md", "x");
  fs::create_directories(fs::path(t.path) / "Archive.md");
  struct Case {
    std::string prefix;
    // The expected mount as path, remote and single-note flag. nullopt means the prefix is
    // refused, while Mount{} is the vault root, which blank text and "/" both give.
    std::optional<Mount> want;
  } cases[] = {
      {"Team/", Mount{"Team", {}, false}},
      {"  Team ", Mount{"Team", {}, false}},
      {"", Mount{}},
      {"   ", Mount{}},
      {"/", Mount{}},
      {"/Team", std::nullopt},
      {"Team//Docs", std::nullopt},
      {"./Team", std::nullopt},
      {"Team/../x", std::nullopt},
      {"Te\\am", std::nullopt},
      {".norv/x", std::nullopt},
      {".norvish/x", Mount{".norvish/x", {}, false}},
      {"Notes/Plan.md", Mount{"Notes/Plan.md", {}, true}},
      {"Other/Plan.md", Mount{"Other/Plan.md", {}, true}},
      {"Assets/logo.png", Mount{"Assets/logo.png", {}, false}},
      {"Archive.md", Mount{"Archive.md", {}, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(scope::resolve(t.path, c.prefix), c.want) << c.prefix;
}

// Entries are taken in file order and the earlier one wins: with Team/Docs listed before Team, it
// is Team that is refused. A space listed a second time is refused with the same overlap message,
// even where the two paths are apart, as X and Y are.
TEST(Mounts, OverlapsRemotesAndOtherAccounts) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> mine;
    std::vector<std::string> mounted;
    std::vector<std::string> problems;
  } cases[] = {
      {"folder then its subfolder", {{kA, "\"prefix\": \"Team\""}, {kB, "\"prefix\": \"Team/Docs\""}}, {"Team"},
       {"`Team/Docs` overlaps the mount of \u201cN0\u201d at `Team`"}},
      {"subfolder then folder", {{kA, "\"prefix\": \"Team/Docs\""}, {kB, "\"prefix\": \"Team\""}}, {"Team/Docs"},
       {"`Team` overlaps the mount of \u201cN0\u201d at `Team/Docs`"}},
      {"two notes side by side", {{kA, "\"prefix\": \"Notes/a.md\""}, {kB, "\"prefix\": \"Notes/b.md\""}}, {"Notes/a.md", "Notes/b.md"}, {}},
      {"folder and a note in it", {{kA, "\"prefix\": \"Notes\""}, {kB, "\"prefix\": \"Notes/a.md\""}}, {"Notes"},
       {"`Notes/a.md` overlaps the mount of \u201cN0\u201d at `Notes`"}},
      {"root takes everything", {{kA, "\"prefix\": \"/\""}, {kB, "\"prefix\": \"X\""}}, {""},
       {"`X` overlaps the mount of \u201cN0\u201d at ``"}},
      {"same space twice", {{kA, "\"prefix\": \"X\""}, {kA, "\"prefix\": \"Y\""}}, {"X"},
       {"`Y` overlaps the mount of \u201cN0\u201d at `X`"}},
      {"unresolvable", {{kA, "\"prefix\": \" /abs\""}}, {}, {"` /abs` is not a folder or note in this vault"}},
      {"an entry that does not read", {{"x", "\"prefix\": \"Odd\""}, {kB, "\"prefix\": \"Team\""}}, {"Team"},
       {"entry 1 of .norv/users/u1/spaces.json does not read: invalid value: string \"x\", expected a UUID"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    write_file(space::registry_path(t.path, "u1"), registry(c.mine));
    // Unlike space::read, this keeps going past a single bad entry: it becomes a problem, counted
    // from 1, and the entries after it still mount.
    Mounts m = Mounts::read(t.path, "u1");
    std::vector<std::string> mounted, problems;
    for (const auto& x : m.mounted) mounted.push_back(x.mount.path);
    for (const auto& p : m.problems) problems.push_back(p.second);
    EXPECT_EQ(mounted, c.mounted);
    EXPECT_EQ(problems, c.problems);
    // Without an account nothing is mounted, whatever registries the vault holds.
    EXPECT_EQ(Mounts::read(t.path, std::nullopt).mounted.size(), 0u);
    // The folder of an entry that does not read stays out of the personal scope all the same.
    if (c.name == "an entry that does not read") {
      auto personal = m.personal_scope_holding("u1", {});
      ASSERT_TRUE(personal);
      EXPECT_FALSE(personal->to_remote("Odd/a.md"));
      EXPECT_TRUE(personal->to_remote("a.md"));
    }
  }
  // Remotes of single-file mounts, and another account's root mount.
  TempDir t;
  // A remote on a single-note mount is kept only when it is a plain file name that differs from
  // the local one. Plan.md equals the local name and x/Roadmap.md has a folder in it, so both are
  // dropped without a problem being reported.
  write_file(space::registry_path(t.path, "u1"),
             registry({{kA, "\"prefix\": \"Projects/Plan.md\", \"remote\": \"Plan.md\""},
                       {kB, "\"prefix\": \"P/Plan.md\", \"remote\": \"Roadmap.md\""},
                       {kC, "\"prefix\": \"Q/Plan.md\", \"remote\": \"x/Roadmap.md\""}}));
  // u0 mounts the vault root, which would overlap all of u1's entries if the overlap rule reached
  // across accounts. Its second prefix does not resolve.
  write_file(space::registry_path(t.path, "u0"), registry({{kA, "\"prefix\": \"\""}, {kB, "\"prefix\": \"/abs\""}}));
  Mounts m = Mounts::read(t.path, "u1");
  ASSERT_EQ(m.mounted.size(), 3u);
  EXPECT_FALSE(m.mounted[0].mount.remote);
  EXPECT_EQ(m.mounted[1].mount.remote, "Roadmap.md");
  EXPECT_FALSE(m.mounted[2].mount.remote);
  // mounted holds u1's three entries, while mounts adds u0's root to them. The unresolvable /abs
  // of u0 adds neither a mount nor a problem for u1.
  ASSERT_EQ(m.mounts.size(), 4u);
  EXPECT_EQ(m.mounts[0], Mount{});
  EXPECT_TRUE(m.problems.empty());
  auto personal = m.personal_scope_holding("u1", {});
  ASSERT_TRUE(personal);
  // The other account's root mount takes a.md out of u1's personal scope, but u1's own registry
  // file stays in it.
  EXPECT_TRUE(personal->to_remote(".norv/users/u1/spaces.json"));
  EXPECT_FALSE(personal->to_remote("a.md"));
}

// Since mounts covers other accounts too, a broken registry of u2 fails a read made for u1, and
// the error names u2's file.
TEST(Mounts, AnyUnreadableRegistryFailsTheRead) {
  TempDir t;
  write_file(space::registry_path(t.path, "u1"), registry({{kA, "\"prefix\": \"Team\""}}));
  write_file(space::registry_path(t.path, "u2"), "{");
  try {
    Mounts::read(t.path, "u1");
    FAIL();
  } catch (const error::Error& e) {
    EXPECT_EQ(e.kind(), error::Kind::StateUnreadable);
    EXPECT_EQ(e.first(), space::registry_path(t.path, "u2"));
  }
  TempDir none;
  EXPECT_TRUE(Mounts::read(none.path, "u1").mounts.empty());
}

// The mount's path at the front of the given path is swapped for the new place: Team/a/b.md with
// Team moved to Work/Team gives Work/Team/a/b.md. The match ends at a folder boundary, so
// Teamwork/a.md is not followed. A single-note mount matches its exact path only, and neither
// moving the root nor moving to the root gives a result.
TEST(Mounts, Moved) {
  Mount team{"Team", {}, false}, note{"Notes/a.md", {}, true};
  struct Case {
    Mount m;
    std::string path, to;
    std::optional<std::string> want;
  } cases[] = {
      {team, "Team", "Work/Team", "Work/Team"},
      {team, "Team/a/b.md", "Work/Team", "Work/Team/a/b.md"},
      {team, "Teamwork/a.md", "Work/Team", std::nullopt},
      {team, "Other/x.md", "Work/Team", std::nullopt},
      {team, "Team/a.md", "", std::nullopt},
      {Mount{}, "a.md", "X", std::nullopt},
      {note, "Notes/a.md", "Archive/a.md", "Archive/a.md"},
      {note, "Notes/a.md/x", "Archive/a.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scope::moved(c.m, c.path, c.to), c.want) << c.path;
}
