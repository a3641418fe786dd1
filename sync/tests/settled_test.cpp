// Settled conflicts: gathering their records from every scope, and swapping a saved version back
// without ever holding one of the two versions only in memory.
#include "sync/settled.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "core/error.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/vault.hpp"
#include "core/write/atomic.hpp"
#include "sync/error.hpp"
#include "sync/state.hpp"
#include "sync/tests/support.hpp"

using namespace norv::sync;
using synctest::read_file;
using synctest::write_file;
namespace fs = std::filesystem;

namespace {

// The part after the timestamp folder mirrors the note's own path, `notes/idea.md`, and the whole
// is relative to the vault root.
const std::string kSaved = ".norv/conflicts/20260314T091502Z/notes/idea.md";
const std::string kSpace = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b";

state::ResolvedRecord rec(std::string path, std::string saved, std::string at) {
  state::ResolvedRecord r;
  r.path = std::move(path);
  r.saved = std::move(saved);
  r.at = std::move(at);
  r.author_name = "Ann";
  return r;
}

// Members are built in order, so the folder exists before the vault is opened on it, and the vault
// goes first when the fixture is torn down. The record names both files, which hold different text
// so that a swap shows.
struct Fixture {
  synctest::TempDir dir{"norv-settled"};
  std::shared_ptr<norv::Vault> vault = norv::Vault::open_with(dir.path);
  Fixture() {
    auto s = state::State::load_space(dir.path, std::nullopt);
    s.resolved.push_back(rec("notes/idea.md", kSaved, "2026-03-14T09:15:02Z"));
    s.save(dir.path);
    write_file(at("notes/idea.md"), "current\n");
    write_file(at(kSaved), "saved\n");
  }
  std::string at(const std::string& p) const { return dir.path + "/" + p; }
  // Files in the saved copy's folder, to see that no held version is left behind.
  size_t files_beside_saved() const {
    // Counts regular files in that one folder without descending, so 1 means the saved copy stands
    // alone.
    size_t n = 0;
    for (auto& e : fs::directory_iterator(fs::path(at(kSaved)).parent_path())) n += e.is_regular_file();
    return n;
  }
};

// The hook is a plain function with no context of its own, so the write to fail and the running
// count live in globals.
int g_fail_at = 0, g_creates = 0;
// Only Create steps count. With `g_fail_at` at 2 the first gets 0, the second EIO and the third 0
// again, so exactly one write fails.
int fail_nth_write(norv::write::testing::Step step) {
  if (step != norv::write::testing::Step::Create) return 0;
  return ++g_creates == g_fail_at ? EIO : 0;
}

// Counts from 1 and starts afresh for each object. The destructor removes the hook even when the
// guarded call throws.
struct FailNthWrite {
  explicit FailNthWrite(int n) {
    g_fail_at = n, g_creates = 0;
    norv::write::testing::set_fail_hook(fail_nth_write);
  }
  ~FailNthWrite() { norv::write::testing::set_fail_hook(nullptr); }
};

}  // namespace

TEST(Settled, RefusesWhatIsNoSavedVersion) {
  Fixture f;
  struct Row {
    std::string saved, message;
  };
  // The backslash row is reported with forward slashes, so separators are unified before the
  // check. A `..` is refused as no saved version, while `./x` passes that check and fails only
  // because no record names it.
  const std::vector<Row> rows = {
      {".norv/conflicts/../notes/idea.md", "invalid sync: not a saved version: .norv/conflicts/../notes/idea.md"},
      {"notes/idea.md", "invalid sync: not a saved version: notes/idea.md"},
      {".norv\\conflicts\\..\\x", "invalid sync: not a saved version: .norv/conflicts/../x"},
      {".norv/conflicts/./x", "invalid sync: no settled conflict saved at .norv/conflicts/./x"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.saved);
    try {
      settled::restore(*f.vault, r.saved);
      ADD_FAILURE() << "expected a refusal";
    } catch (const error::Error& e) {
      EXPECT_EQ(e.message(), r.message);
      ASSERT_TRUE(e.core());
      EXPECT_EQ(e.to_core().message(), r.message);
    }
  }
  EXPECT_EQ(read_file(f.at("notes/idea.md")), "current\n");
}

// The records of 08:00 tie and keep the personal scope before the space's. `kSaved` was stored
// ahead of `.norv/conflicts/b` but comes after it, so time decides, not the order in the file.
TEST(Settled, RecordsOfEveryScopeOldestFirst) {
  Fixture f;
  auto s = state::State::load_space(f.dir.path, std::nullopt);
  s.resolved.push_back(rec("notes/idea.md", ".norv/conflicts/b", "2026-03-14T08:00:00Z"));
  s.save(f.dir.path);
  auto id = state::parse_uuid(kSpace);
  auto sp = state::State::load_space(f.dir.path, id);
  sp.resolved.push_back(rec("team/a.md", ".norv/conflicts/c", "2026-03-14T08:00:00Z"));
  sp.resolved.push_back(rec("team/b.md", ".norv/conflicts/d", "2026-03-15T00:00:00Z"));
  sp.save(f.dir.path);
  // Neither a folder that is no space id nor a space without a state file adds anything.
  fs::create_directories(f.at(".norv/sync/spaces/not-a-uuid"));
  write_file(f.at(".norv/sync/spaces/not-a-uuid/state.json"), "broken");
  fs::create_directories(f.at(".norv/sync/spaces/0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7c"));

  std::vector<std::string> saved;
  for (const auto& r : settled::records(f.dir.path)) saved.push_back(r.saved);
  EXPECT_EQ(saved, (std::vector<std::string>{".norv/conflicts/b", ".norv/conflicts/c", kSaved, ".norv/conflicts/d"}));
}

TEST(Settled, RestoreSwapsAndSwapsBack) {
  Fixture f;
  // The saved path may come with backslashes, and the result is the path of the note that got the
  // version back.
  EXPECT_EQ(settled::restore(*f.vault, ".norv\\conflicts\\20260314T091502Z\\notes\\idea.md"), "notes/idea.md");
  EXPECT_EQ(read_file(f.at("notes/idea.md")), "saved\n");
  EXPECT_EQ(read_file(f.at(kSaved)), "current\n");
  // The same saved path works a second time, so the first restore must leave its record in place.
  EXPECT_EQ(settled::restore(*f.vault, kSaved), "notes/idea.md");
  EXPECT_EQ(read_file(f.at("notes/idea.md")), "current\n");
  EXPECT_EQ(read_file(f.at(kSaved)), "saved\n");
  EXPECT_EQ(f.files_beside_saved(), 1u);
}

TEST(Settled, RestoreAfterTheFileWasDeleted) {
  Fixture f;
  // With no current version to keep, the saved copy becomes an empty file instead of vanishing.
  // Its existence is checked apart from its text.
  fs::remove(f.at("notes/idea.md"));
  settled::restore(*f.vault, kSaved);
  EXPECT_EQ(read_file(f.at("notes/idea.md")), "saved\n");
  EXPECT_TRUE(fs::exists(f.at(kSaved)));
  EXPECT_EQ(read_file(f.at(kSaved)), "");
}

TEST(Settled, AFailedWriteLosesNeitherVersion) {
  // A restore creates at least two files, and failing either one must leave both versions as they
  // were.
  for (int n : {1, 2}) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    Fixture f;
    {
      FailNthWrite fail(n);
      EXPECT_THROW(settled::restore(*f.vault, kSaved), error::Error);
    }
    EXPECT_EQ(read_file(f.at("notes/idea.md")), "current\n");
    EXPECT_EQ(read_file(f.at(kSaved)), "saved\n");
    EXPECT_EQ(f.files_beside_saved(), 1u);
  }
}

TEST(Settled, AnEditMadeMeanwhileIsRefused) {
  Fixture f;
  std::string root = f.dir.path;
  // The hook gets a path relative to the vault and edits that file just before the vault writes
  // it, which is the gap the Changed refusal has to cover.
  norv::vault::testing::before_write = [root](std::string_view path) {
    write_file(root + "/" + std::string(path), "edited meanwhile\n");
  };
  try {
    settled::restore(*f.vault, kSaved);
    ADD_FAILURE() << "expected Changed";
  } catch (const error::Error& e) {
    ASSERT_TRUE(e.core());
    EXPECT_EQ(e.core()->kind(), norv::error::Kind::Changed);
  }
  norv::vault::testing::before_write = nullptr;
  EXPECT_EQ(read_file(f.at("notes/idea.md")), "edited meanwhile\n");
  EXPECT_EQ(read_file(f.at(kSaved)), "saved\n");
  EXPECT_EQ(f.files_beside_saved(), 1u);
}
