// Relocating a shared space whose mount moved: every outcome, what moves on disk, and what the
// space's state records afterwards.
#include "sync/relocate.hpp"

#include <gtest/gtest.h>

#include "sync/state.hpp"
#include "sync/tests/support.hpp"

using namespace norv::sync;
using space::Relocation;
using R = Relocation::Kind;
using scope::Mount;
using synctest::read_file;
using synctest::TempDir;
using synctest::write_file;
namespace fs = std::filesystem;

namespace {

// The 7 in byte 6 is the version digit of a UUID. The number fills one byte, so ids stay distinct
// for 0 to 255.
state::Uuid space_id(int n) {
  state::Uuid u{};
  u[6] = 0x70;
  u[15] = uint8_t(n);
  return u;
}

// Path ids start at 100, clear of the small numbers used for spaces and of the reserved entry's
// 50.
state::PathState ps(int id, const std::string& path) {
  state::PathState p;
  p.path_id = space_id(100 + id);
  p.path = path;
  return p;
}

// A space state recording `mount`, with paths inside and outside it.
void seed(const std::string& root, int sp, const std::optional<std::string>& mount, const std::vector<std::string>& paths) {
  state::State s = state::State::fresh(root);
  s.space_id = space_id(sp);
  s.mount = mount;
  int i = 0;
  // Ids follow the order of the list: the first path gets 100, which the pending outcome below and
  // the later checks rely on.
  for (const auto& p : paths) s.upsert(ps(i++, p));
  // Puts an entry under the mount in each of the other places where the state keeps a path, so
  // that a rewrite that misses one is noticed.
  if (mount) {
    s.reserved[*mount + "/new.md"] = space_id(50);
    s.blocked[*mount + "/big.bin"] = state::Blocked{1, "t"};
    s.conflicts.push_back({*mount + "/c.md", *mount + "/c.conflict.md", "t", space_id(1), {}});
    state::Pending p;
    p.outcomes.push_back({space_id(100), *mount + "/a.md", {}, {}, "h", 1, 1, 1, false});
    p.sources.push_back({state::Cid{}, *mount + "/a.md", 0, 1});
    p.ops.resize(1);
    s.pending = p;
  }
  s.save(root);
}

// The mount as it is now, in contrast to the one seed() recorded; relocation works on the
// difference. `note` marks a space that is a single file.
scope::Mounted mounted(int sp, const std::string& path, bool note = false) {
  scope::Mounted m;
  m.entry.vault_id = space_id(sp);
  m.entry.name = "S";
  m.mount = Mount{path, {}, note};
  return m;
}

// Reads the state back from disk, so the checks see what was saved and not what was in memory.
state::State load(const std::string& root, int sp) { return state::State::load_space(root, space_id(sp)); }

}  // namespace

TEST(Relocate, MovedAndRenamedRewriteTheState) {
  // In the first round the files are still at the old place and have to be moved; in the second
  // they are already at the new one and only the state is behind. Both must end alike.
  for (bool files_here : {true, false}) {
    SCOPED_TRACE(files_here ? "moved" : "renamed");
    TempDir t;
    fs::path vault(t.path);
    if (files_here) write_file(vault / "Team" / "a.md", "x");
    else write_file(vault / "Work" / "Team" / "a.md", "x");
    // Two paths lie under the old mount, one already has the new name of the first, and one lies
    // outside.
    seed(t.path, 1, "Team", {"Team/a.md", "Team/sub/b.md", "Work/Team/a.md", "Other/x.md"});
    std::vector<state::Field> info;
    state::set_diagnostic_sink([&](std::string_view m, const std::vector<state::Field>& f) {
      if (m == "relocated a moved mount") info = f;
    });
    Relocation r = space::relocate(t.path, mounted(1, "Work/Team"));
    // The sink refers to this round's `info`, so it must be removed before that goes out of scope.
    state::set_diagnostic_sink(nullptr);
    EXPECT_EQ(r, (Relocation{files_here ? R::Moved : R::Renamed, "Team", ""}));
    EXPECT_FALSE(fs::exists(vault / "Team"));
    EXPECT_EQ(read_file(vault / "Work" / "Team" / "a.md"), "x");
    state::State s = load(t.path, 1);
    EXPECT_EQ(s.mount, "Work/Team");
    std::vector<std::string> keys;
    // The map key and the path inside the record have to change together.
    for (const auto& [k, p] : s.paths) {
      keys.push_back(k);
      EXPECT_EQ(p.path, k);
    }
    // Four records became three: two renamed, one replaced by a renamed one, and `Other/x.md`
    // untouched.
    EXPECT_EQ(keys, (std::vector<std::string>{"Other/x.md", "Work/Team/a.md", "Work/Team/sub/b.md"}));
    // The moved record replaced the one already at the new path.
    EXPECT_EQ(s.paths.at("Work/Team/a.md").path_id, space_id(100));
    // Lookup by id must lead to the new path as well.
    EXPECT_EQ(s.by_id(space_id(100))->path, "Work/Team/a.md");
    EXPECT_EQ(s.reserved.count("Work/Team/new.md"), 1u);
    EXPECT_EQ(s.blocked.count("Work/Team/big.bin"), 1u);
    EXPECT_EQ(s.conflicts[0].path, "Work/Team/c.md");
    EXPECT_EQ(s.conflicts[0].sidecar, "Work/Team/c.conflict.md");
    EXPECT_EQ(s.pending->outcomes[0].path, "Work/Team/a.md");
    EXPECT_EQ(s.pending->sources[0].path, "Work/Team/a.md");
    ASSERT_EQ(info.size(), 5u);
    // Only `Team/a.md` and `Team/sub/b.md` count as renamed; the record that was replaced does
    // not.
    EXPECT_EQ(info[3], (state::Field{"renamed", "2"}));
    EXPECT_EQ(info[4].second, files_here ? "true" : "false");
  }
}

TEST(Relocate, OutcomesThatLeaveEverythingAlone) {
  // An empty `want` means there was nothing to do, while Blocked gives the recorded mount and a
  // reason. The case with `Team` and `team` needs a file system that tells them apart by case.
  struct Case {
    std::string name;
    std::optional<std::string> recorded;
    std::string to;
    std::vector<std::string> on_disk;
    Relocation want;
  } cases[] = {
      {"no mount recorded", std::nullopt, "Team", {}, {}},
      {"same mount", "Team", "Team", {}, {}},
      {"was at the root", "", "Team", {}, {R::Blocked, "", "a shared vault root is not a folder that can move"}},
      {"now at the root", "Team", "", {}, {R::Blocked, "Team", "a shared vault root is not a folder that can move"}},
      {"both exist", "Team", "team", {"Team/a.md", "team/b.md"},
       {R::Blocked, "Team",
        "it is mounted at `team` now, but `Team`, where its files were, and `team` both exist on this device: move or "
        "rename the one that is not the shared folder"}},
      {"through a linked folder", "Team", "Out/Team", {"Team/a.md"},
       {R::Blocked, "Team", "`Out/Team` leads outside the vault through a linked folder"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t, outside;
    for (const auto& f : c.on_disk) write_file(fs::path(t.path) / f, "x");
    // Each case gets the link, but only the last one mounts through it. The folder behind it must
    // still be empty afterwards.
    fs::create_directory_symlink(outside.path, fs::path(t.path) / "Out");
    seed(t.path, 1, c.recorded, {"Team/a.md"});
    // Comparing the raw file also catches a save that would change nothing but the formatting.
    std::string before = read_file(fs::path(state::space_dir(t.path, space_id(1))) / "state.json");
    EXPECT_EQ(space::relocate(t.path, mounted(1, c.to)), c.want);
    EXPECT_EQ(read_file(fs::path(state::space_dir(t.path, space_id(1))) / "state.json"), before);
    for (const auto& f : c.on_disk) EXPECT_TRUE(fs::exists(fs::path(t.path) / f));
    EXPECT_TRUE(fs::is_empty(outside.path));
  }
  // A space without saved state has nothing to relocate, and asking must not create the `.norv`
  // folder.
  TempDir t;
  EXPECT_EQ(space::relocate(t.path, mounted(1, "Team")), Relocation{});
  EXPECT_FALSE(fs::exists(fs::path(t.path) / ".norv"));
}

TEST(Relocate, SameObjectUnderTwoNamesIsMoved) {
  TempDir t;
  write_file(fs::path(t.path) / "Team" / "a.md", "x");
  // Both names now exist, which would block the move for two different files. Since they are one
  // file under two names, it counts as moved.
  fs::create_hard_link(fs::path(t.path) / "Team" / "a.md", fs::path(t.path) / "b.md");
  seed(t.path, 1, "Team/a.md", {"Team/a.md"});
  EXPECT_EQ(space::relocate(t.path, mounted(1, "b.md", true)), (Relocation{R::Moved, "Team/a.md", ""}));
  EXPECT_EQ(load(t.path, 1).paths.count("b.md"), 1u);
}

TEST(Relocate, SingleFileSpaceRewritesOnlyItsPath) {
  TempDir t;
  write_file(fs::path(t.path) / "Notes" / "Plan.md", "x");
  // A single-file mount covers its exact path only. `Notes/Plan.md/x` would be rewritten under a
  // folder mount but stays here.
  seed(t.path, 1, "Notes/Plan.md", {"Notes/Plan.md", "Notes/Plan.md/x", "Notes/Other.md"});
  EXPECT_EQ(space::relocate(t.path, mounted(1, "Archive/Plan.md", true)).kind, R::Moved);
  std::vector<std::string> keys;
  for (const auto& [k, p] : load(t.path, 1).paths) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Archive/Plan.md", "Notes/Other.md", "Notes/Plan.md/x"}));
}

TEST(Relocate, AllSpacesGoOnPastAFailure) {
  TempDir t;
  fs::path vault(t.path);
  write_file(vault / "A" / "a.md", "x");
  write_file(vault / "B" / "b.md", "x");
  // A folder `Work` cannot be made while this file has the name, so the move of space 2 fails with
  // an io error.
  write_file(vault / "Work", "a file where a folder is needed");
  write_file(vault / "C" / "c.md", "x");
  write_file(vault / "D" / "d.md", "x");
  // With `D` and `d` both present, space 4 is blocked instead of failing.
  write_file(vault / "d" / "d.md", "x");
  seed(t.path, 1, "A", {"A/a.md"});
  seed(t.path, 2, "B", {"B/b.md"});
  seed(t.path, 3, "C", {"C/c.md"});
  seed(t.path, 4, "D", {"D/d.md"});
  seed(t.path, 5, "E", {"E/e.md"});
  scope::Mounts m;
  m.mounted = {mounted(1, "New/A"), mounted(2, "Work/B"), mounted(3, "New/C"), mounted(4, "d"), mounted(5, "E")};
  std::string before = read_file(fs::path(state::space_dir(t.path, space_id(2))) / "state.json");
  auto r = space::relocate_all(m, t.path);
  // Space 5 is still where it was recorded, so it is left out of the results; the others keep the
  // order of `mounted`.
  ASSERT_EQ(r.relocations.size(), 4u);
  EXPECT_EQ(r.relocations[0], std::make_pair(space_id(1), Relocation{R::Moved, "A", ""}));
  EXPECT_EQ(r.relocations[1].first, space_id(2));
  EXPECT_EQ(r.relocations[1].second.kind, R::Blocked);
  // A move that ends in an error reports no old mount, unlike the blocked cases, which name it.
  EXPECT_EQ(r.relocations[1].second.from, "");
  // Only the start is compared, because the rest is the system's own wording.
  EXPECT_EQ(r.relocations[1].second.reason.rfind("io error at " + (vault / "Work").string() + ": ", 0), 0u)
      << r.relocations[1].second.reason;
  // The failed move must leave the recorded mount as it was, so a later run starts from the same
  // state.
  EXPECT_EQ(read_file(fs::path(state::space_dir(t.path, space_id(2))) / "state.json"), before);
  // Space 3 comes after the failure and is moved all the same.
  EXPECT_EQ(r.relocations[2], std::make_pair(space_id(3), Relocation{R::Moved, "C", ""}));
  EXPECT_EQ(r.relocations[3].second.kind, R::Blocked);
  // The old folder of the blocked space 4, where its files were recorded, is the one mount held.
  EXPECT_EQ(r.held, (std::vector<Mount>{{"D", {}, false}}));
}
