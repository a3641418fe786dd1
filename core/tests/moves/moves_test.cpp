// Moving and trashing: disk and index change together, stale destination rows never fail a move
// that happened, and nothing leaves the vault through a symlinked folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/tests/vaultops/fixture.hpp"
#include "tests/support/temp_dir.hpp"

using norv::Error;
using norv::index::Connection;
using vaultops_test::TempVault;
namespace fs = std::filesystem;

namespace {

// Drives move_path and trash on a fresh TempVault for each case and compares what lies on disk
// with what the index rows say. The helpers read the index through SQL in sorted order, with
// config files left out, so a whole listing can be compared with a literal one. Refusals are
// caught as Error values, and a refused move must leave files and rows as they were.
std::optional<int64_t> file_id(TempVault& t, const std::string& path) { return t.v->index().file_id(path); }

std::vector<std::string> column(TempVault& t, const std::string& sql) {
  return t.v->index().with_reader([&](Connection& db) {
    std::vector<std::string> out;
    auto s = db.prepare(sql);
    while (s.step()) out.push_back(s.col_text(0));
    return out;
  });
}

std::vector<std::string> files(TempVault& t) { return column(t, "SELECT path FROM files WHERE kind != 'config' ORDER BY path"); }
std::vector<std::string> dirs(TempVault& t) { return column(t, "SELECT path FROM dirs ORDER BY path"); }

// Runs f and returns the Error it throws, so that a test can check kind and message. If f throws
// nothing, the test is marked as failed and the empty Error only lets the caller carry on;
// exceptions of other types pass through.
template <class F>
Error error_of(F f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return Error::other("", "");
}

using V = std::vector<std::string>;

}  // namespace

TEST(MovePath, FileKeepsRowAndCreatesFolders) {
  TempVault t;
  t.put("notes/a.md", "# A\n");
  // Taken before the move: the same id afterwards shows that the row was renamed, not deleted and
  // inserted anew, which would cut off rows that refer to it by id.
  auto id = file_id(t, "notes/a.md");
  t.v->move_path("notes/a.md", "archive/2024/a.md");
  EXPECT_FALSE(fs::exists(t.at("notes/a.md")));
  EXPECT_EQ(t.read("archive/2024/a.md"), "# A\n");
  EXPECT_EQ(file_id(t, "archive/2024/a.md"), id);
  EXPECT_EQ(files(t), V{"archive/2024/a.md"});
  auto d = dirs(t);
  EXPECT_NE(std::find(d.begin(), d.end(), "archive"), d.end());
  EXPECT_NE(std::find(d.begin(), d.end(), "archive/2024"), d.end());
}

TEST(MovePath, LinksFollowTheMove) {
  TempVault t;
  t.put("b.md", "see [[c]]\n");
  t.put("a.md", "# A\n");
  // No c.md exists yet, so [[c]] has nothing to point at here. The test does not call this again
  // after the move, so the move itself must resolve the link.
  t.v->index().resolve_links();
  t.v->move_path("a.md", "c.md");
  auto resolved = column(t, "SELECT f.path FROM links l JOIN files f ON f.id = l.dst_file");
  EXPECT_EQ(resolved, V{"c.md"});
}

TEST(MovePath, Refusals) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    norv::error::Kind kind;
    const char* message;
  };
  for (const auto& c : {
           Case{"destination exists", "notes/a.md", "notes/b.md", norv::error::Kind::AlreadyExists,
                "notes/b.md already exists"},
           Case{"source missing", "notes/zz.md", "notes/y.md", norv::error::Kind::NoSuchFile,
                "no such file in vault: notes/zz.md"},
           Case{"hard link is not a case-only rename", "notes/a.md", "notes/hl.md",
                norv::error::Kind::AlreadyExists, "notes/hl.md already exists"},
           Case{"target under a symlinked folder", "notes/a.md", "out/a.md", norv::error::Kind::NotInVault,
                "out/a.md is not inside the vault"},
           Case{"source under a symlinked folder", "out/x.md", "x.md", norv::error::Kind::NotInVault,
                "out/x.md is not inside the vault"},
       }) {
    TempVault t;
    norv::test_support::TempDir outside_dir("norv-outside");
    const fs::path& outside = outside_dir.path();
    vaultops_test::spit(outside / "x.md", "outside\n");
    fs::create_directory_symlink(outside, t.at("out"));
    t.put("notes/a.md", "a\n");
    t.put("notes/b.md", "b\n");
    // Both names share one inode, so a check by file identity alone would take this move for a
    // file renamed onto itself. It must be refused as an existing destination.
    fs::create_hard_link(t.at("notes/a.md"), t.at("notes/hl.md"));
    auto before = files(t);
    Error e = error_of([&] { t.v->move_path(c.from, c.to); });
    EXPECT_EQ(e.kind(), c.kind) << c.what;
    EXPECT_EQ(e.message(), c.message) << c.what;
    EXPECT_EQ(t.read("notes/a.md"), "a\n") << c.what;
    EXPECT_EQ(t.read("notes/b.md"), "b\n") << c.what;
    EXPECT_EQ(vaultops_test::slurp(outside / "x.md"), "outside\n") << c.what;
    // For the move to out/a.md: a rename that followed the link would leave the file here.
    EXPECT_FALSE(fs::exists(outside / "a.md")) << c.what;
    EXPECT_EQ(files(t), before) << c.what;
  }
}

TEST(MovePath, CaseOnlyRenameOfTheSameFile) {
  TempVault t;
  t.put("Note.md", "n\n");
  // A case-sensitive file system: the rename simply happens and the row follows.
  t.v->move_path("Note.md", "note.md");
  EXPECT_EQ(t.read("note.md"), "n\n");
  EXPECT_EQ(files(t), V{"note.md"});
}

TEST(MovePath, StaleRowAtDestinationDoesNotFailTheMove) {
  TempVault t;
  t.put("a.md", "a\n");
  t.put("b.md", "b\n");
  t.put("dst/old.md", "o\n");
  t.put("src/n.md", "n\n");
  fs::remove(t.at("b.md"));  // the index still holds b.md
  // The rows for dst and dst/old.md stay behind, so the folder move meets stale rows just as the
  // file move to b.md does.
  fs::remove_all(t.at("dst"));
  t.v->move_path("a.md", "b.md");
  t.v->move_path("src", "dst");
  EXPECT_EQ(t.read("b.md"), "a\n");
  EXPECT_EQ(t.read("dst/n.md"), "n\n");
  // Each path appears once and dst/old.md is gone: the stale rows gave way to the moved ones.
  EXPECT_EQ(files(t), (V{"b.md", "dst/n.md"}));
}

TEST(MovePath, FolderRenamesRowsUnderItOnly) {
  TempVault t;
  t.put("x/n.md", "n\n");
  t.put("x/sub/m.md", "m\n");
  // These names start with "x" but do not lie under "x/". A rename that matched the bare prefix
  // would carry them off too.
  t.put("xy.md", "xy\n");
  t.put("xy/k.md", "k\n");
  t.v->move_path("x", "y/z");
  EXPECT_EQ(files(t), (V{"xy.md", "xy/k.md", "y/z/n.md", "y/z/sub/m.md"}));
  EXPECT_EQ(dirs(t), (V{"xy", "y", "y/z", "y/z/sub"}));
  EXPECT_EQ(t.read("y/z/sub/m.md"), "m\n");
}

TEST(Trash, FileAndFolder) {
  TempVault t;
  t.put("x/n.md", "n\n");
  t.put("x/sub/m.md", "m\n");
  t.put("xy.md", "xy\n");
  t.put("solo.md", "s\n");
  std::string a = t.v->trash("solo.md");
  // rfind with position 0 tests only the start of the string. The returned path is relative to the
  // vault, so it can be read back below.
  EXPECT_EQ(a.rfind(".norv/trash/", 0), 0u) << a;
  EXPECT_EQ(t.read(a), "s\n");
  std::string b = t.v->trash("x");
  EXPECT_EQ(b.rfind(".norv/trash/", 0), 0u) << b;
  EXPECT_EQ(t.read(b + "/sub/m.md"), "m\n");
  EXPECT_EQ(files(t), V{"xy.md"});
  EXPECT_EQ(dirs(t), V{});
  // Three of the four notes were trashed, so a count of 1 shows that their full-text rows went
  // with them.
  auto fts = column(t, "SELECT count(*) FROM notes_fts");
  EXPECT_EQ(fts, V{"1"});
}

TEST(Trash, MissingPathCreatesNothing) {
  TempVault t;
  Error e = error_of([&] { t.v->trash("gone.md"); });
  EXPECT_EQ(e.message(), "no such file in vault: gone.md");
  EXPECT_FALSE(fs::exists(t.at(".norv/trash")));
}
