// Tests of guarded writes: if-match guards, echoes, failed reindexes and folders leading out.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "core/error.hpp"
#include "core/tests/reindex/fixture.hpp"
#include "core/reindex/path.hpp"
#include "core/vault/path.hpp"
#include "core/vault/warning.hpp"
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"

using norv::Error;
using norv::reindex_testing::TempVault;
namespace fs = std::filesystem;
namespace ek = norv::error;

// Runs writes and edits on throwaway vaults and checks what each leaves behind: the bytes on disk,
// the row in the index and the remembered echo. A write returns the hash of the new content, and
// that hash can guard the next write, match a row in the files table or identify an echo. Refused
// and failed writes are checked for what they must not leave, such as changed bytes, rows or
// folders outside the vault. The warning sink and the fail hook outlive a single call, so a test
// puts them back before it asserts anything.
TEST(GuardedWrite, IfMatchGuards) {
  struct Case {
    const char* name;
    const char* existing;  // nullptr: no file
    // No value means no guard, an empty string means the file must not exist yet, and any other
    // text must equal the hash of the present content.
    std::optional<std::string> if_match;
    bool ok;
  };
  const std::string h_old = norv::write::hash_bytes("old\n");
  const Case cases[] = {
      {"empty guard, no file", nullptr, std::string(), true},
      {"empty guard, file exists", "old\n", std::string(), false},
      {"matching guard", "old\n", h_old, true},
      {"stale guard", "old\n", norv::write::hash_bytes("older\n"), false},
      {"guard in upper case", "old\n", [&] {
         // Hashes are compared as exact text, so the right hash in the wrong case is refused like
         // a stale one.
         std::string u = h_old;
         for (auto& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
         return u;
       }(), false},
      {"no guard", "old\n", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    if (c.existing) t.put("n.md", c.existing);
    if (c.ok) {
      EXPECT_EQ(t.v().write("n.md", "new\n", c.if_match), norv::write::hash_bytes("new\n"));
      EXPECT_EQ(t.get("n.md"), "new\n");
      // No reindex is asked for here: the write itself has to bring the row up to date before it
      // returns.
      EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", "n.md"), norv::write::hash_bytes("new\n"));
      continue;
    }
    try {
      t.v().write("n.md", "new\n", c.if_match);
      // This records a failure without leaving the test, so the checks below the handler still
      // run.
      ADD_FAILURE() << "write went through";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ek::Kind::Changed);
      // The error carries the hash of the present content, here always that of "old\n", since the
      // refused cases all start from that file.
      EXPECT_EQ(e.second(), h_old);
      EXPECT_NE(std::string(e.what()).find(h_old), std::string::npos) << e.what();
    }
    EXPECT_EQ(t.get("n.md"), "old\n");
    EXPECT_EQ(t.files().size(), 0u) << "nothing indexed";
  }
}

TEST(GuardedWrite, OwnWritesAreEchoesUntilForgotten) {
  TempVault t;
  std::string h = t.v().write("d/n.md", "x\n", std::nullopt);
  EXPECT_TRUE(t.v().is_own_echo("d/n.md", h));
  // Asked a second time because a match must not use the echo up.
  EXPECT_TRUE(t.v().is_own_echo("d/n.md", h));
  EXPECT_FALSE(t.v().is_own_echo("d/n.md", norv::write::hash_bytes("y\n")));
  EXPECT_FALSE(t.v().is_own_echo("d/other.md", h));
  // The first hash is the guard for the second write, whose hash then replaces it as the echo for
  // this path.
  std::string h2 = t.v().write("d/n.md", "y\n", h);
  EXPECT_FALSE(t.v().is_own_echo("d/n.md", h));
  EXPECT_TRUE(t.v().is_own_echo("d/n.md", h2));
  t.v().forget_echo("d/n.md");
  EXPECT_FALSE(t.v().is_own_echo("d/n.md", h2));
}

TEST(GuardedWrite, FailedReindexStillSucceedsAndWarns) {
  TempVault t;
  // A directory stands where the index database should be, so opening the vault works but indexing
  // the write fails.
  fs::create_directories(t.abs("ixdir"));
  auto v = norv::Vault::open_with(t.root(), t.abs("ixdir"));
  std::vector<norv::vault::WarningEvent> seen;
  auto previous = norv::vault::set_warning_sink([&](const norv::vault::WarningEvent& e) { seen.push_back(e); });
  std::string h = v->write("n.md", "body\n", std::nullopt);
  // Put back before the first assertion, since the sink refers to a local vector and a failed
  // ASSERT leaves the test at once.
  norv::vault::set_warning_sink(previous);
  EXPECT_EQ(h, norv::write::hash_bytes("body\n"));
  EXPECT_EQ(t.get("n.md"), "body\n");
  // Content that never reached the index is not remembered as an echo.
  EXPECT_FALSE(v->is_own_echo("n.md", h));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "norv_core::vault");
  ASSERT_EQ(seen[0].fields.size(), 2u);
  EXPECT_EQ(seen[0].fields[0].first, "err");
  EXPECT_FALSE(seen[0].fields[0].second.empty());
  EXPECT_EQ(seen[0].fields[1], (std::pair<std::string, std::string>{"path", "n.md"}));
}

TEST(GuardedWrite, RefusesFoldersThatLeadOutOfTheVault) {
  TempVault t;
  TempVault outside;
  fs::create_directories(t.abs("inner"));
  fs::create_symlink(outside.root(), t.abs("out"));
  fs::create_symlink(t.abs("inner"), t.abs("alias"));
  struct Case {
    const char* path;
    bool ok;
  };
  // The second path has folders that don't exist yet below the link, so the refusal must come
  // before any of them is created. A link alone is no reason to refuse: alias stays inside the
  // vault.
  const Case cases[] = {
      {"out/n.md", false},
      {"out/new/deeper/n.md", false},
      {"alias/n.md", true},
      {"inner/fresh/n.md", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      t.v().write(c.path, "x\n", std::nullopt);
      EXPECT_TRUE(c.ok) << "write went through";
    } catch (const Error& e) {
      EXPECT_FALSE(c.ok) << e.what();
      EXPECT_EQ(e.kind(), ek::Kind::NotInVault);
    }
  }
  EXPECT_FALSE(fs::exists(outside.abs("n.md")));
  EXPECT_FALSE(fs::exists(outside.abs("new")));
  EXPECT_EQ(t.get("inner/n.md"), "x\n");
}

namespace {
// The hook is told only the step, so the case passes its choice through this variable.
norv::write::testing::Step g_failing_step;
// A nonzero result is the errno the step fails with; 0 lets it go ahead.
int fail_at(norv::write::testing::Step s) { return s == g_failing_step ? EIO : 0; }
}  // namespace

// An edit's new rows are made while its replace runs: they must name exactly the bytes in place,
// with the file's own stamps, and nothing of them may stay when the replace fails.
TEST(GuardedWrite, EditIndexesTheBytesInPlaceOrNothing) {
  using Step = norv::write::testing::Step;
  struct Case {
    const char* name;
    const char* path;
    std::optional<Step> fail;
    bool row;  // whether the path has a row afterwards
  };
  const Case cases[] = {
      {"replaced", "n.md", std::nullopt, true},
      {"flush fails", "n.md", Step::Flush, true},
      {"rename fails", "n.md", Step::Rename, true},
      {"create fails", "n.md", Step::Create, true},
      {"through a folder link", "alias/n.md", std::nullopt, false},
  };
  const char* kWord = "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH ?1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    t.put("inner/n.md", "---\ntag: old\n---\nbefore\n");
    t.put("n.md", "---\ntag: old\n---\nbefore\n");
    fs::create_symlink(t.abs("inner"), t.abs("alias"));
    // Only this path is indexed, although inner/n.md holds the same words. That is why a count of
    // 1 below can only mean the row of n.md.
    t.v().reindex_path("n.md");
    const std::string old_hash = norv::write::hash_bytes(t.get(c.path));
    // Keeps the front matter and replaces the rest, taking the file from 24 bytes to 23, so the
    // stored size also tells old from new.
    auto edit = [](const std::string& s) { return s.substr(0, s.find("before")) + "after\n"; };
    if (c.fail) {
      g_failing_step = *c.fail;
      norv::write::testing::set_fail_hook(fail_at);
    }
    std::optional<Error> err;
    try {
      t.v().edit_text(c.path, edit, std::nullopt);
    } catch (const Error& e) {
      err = e;
    }
    // Cleared before the assertions, or an early exit would leave later writes failing.
    norv::write::testing::set_fail_hook(nullptr);
    const std::string now = t.get(c.path);
    if (c.fail) {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->kind(), ek::Kind::Io);
      EXPECT_EQ(now, "---\ntag: old\n---\nbefore\n");
      // After a failure the old text is still in place, so editing it again gives the content that
      // was never written, and its hash must not count as an echo.
      EXPECT_FALSE(t.v().is_own_echo(c.path, norv::write::hash_bytes(edit(now))));
    } else {
      ASSERT_FALSE(err.has_value()) << err->what();
      EXPECT_EQ(now, "---\ntag: old\n---\nafter\n");
    }
    if (!c.row) {
      // The edit went through the link, but no row may appear under the link's path.
      EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", c.path), "<none>");
      continue;
    }
    EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", c.path), c.fail ? old_hash : norv::write::hash_bytes(now));
    struct stat st;
    // Read after the edit, so a successful replace is compared with the stamps of the file now in
    // place.
    ASSERT_EQ(::stat(t.abs(c.path).c_str(), &st), 0);
    EXPECT_EQ(t.one("SELECT size FROM files WHERE path = ?1", c.path), std::to_string(st.st_size));
    EXPECT_EQ(t.one("SELECT mtime_ms FROM files WHERE path = ?1", c.path), std::to_string(norv::vault::mtime_ms(st)));
    EXPECT_EQ(t.one(kWord, "before"), c.fail ? "1" : "0");
    EXPECT_EQ(t.one(kWord, "after"), c.fail ? "0" : "1");
  }
}
