// Tests of reindexing one path: removed rows, links, unchanged bytes, invalid UTF-8 and config files.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/error.hpp"
#include "core/tests/reindex/fixture.hpp"
#include "core/vault/path.hpp"
#include "core/reindex/path.hpp"
#include "core/write/hash.hpp"

using norv::Error;
using norv::reindex_testing::TempVault;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

const char* kPathOf = "SELECT kind FROM files WHERE path = ?1";

Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(ReindexPath, RemovesRowsOfIgnoredOrVanishedPaths) {
  struct Case {
    const char* name;
    const char* path;
    // Null selects the branch that plants the row by hand.
    void (*after_index)(TempVault&);
  };
  const Case cases[] = {
      {"vanished", "gone.md", [](TempVault& t) { fs::remove(t.abs("gone.md")); }},
      {"ignored since", "node_modules/x.md", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    t.put(c.path, "# hi\n");
    if (c.after_index) {
      t.v().reindex_path(c.path);
      ASSERT_EQ(t.one(kPathOf, c.path), "md");
      c.after_index(t);
    } else {
      // A row left from before the path was ignored.
      t.v().index().write_tx([&](norv::index::Tx& tx) {
        // The row goes in through upsert because reindex_path would not create one for an ignored
        // path. The file itself stays on disk, so its removal below can only come from the ignore
        // rule, not from a missing file.
        norv::index::Index::upsert(tx, c.path, norv::types::Kind::Md, 5, 1, 1, "h", {}, "# hi\n");
      });
    }
    t.v().reindex_path(c.path);
    EXPECT_EQ(t.one(kPathOf, c.path), "<none>");
  }
}

// The vault walk never follows a link; re-indexing one path after a write must not either.
TEST(ReindexPath, PathsThroughLinksGetNoRow) {
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"linked file", "alias.md"},
      {"file in a linked folder", "alias/n.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    t.put("real/n.md", "# hi\n");
    // Both link targets are relative, so they resolve against the folder holding the link, here
    // the vault root.
    fs::create_directory_symlink("real", t.abs("alias"));
    fs::create_symlink("real/n.md", t.abs("alias.md"));
    t.v().reindex_path(c.path);
    EXPECT_EQ(t.one(kPathOf, c.path), "<none>");
    // The same note indexed by its real path does get a row, which shows that the link in the path
    // is what kept it out above.
    t.v().reindex_path("real/n.md");
    EXPECT_EQ(t.one(kPathOf, "real/n.md"), "md");
  }
}

TEST(ReindexPath, UnchangedBytesRestampOnly) {
  TempVault t;
  t.put("n.md", "# Head\n\n#tag [[other]]\n");
  t.v().reindex_path("n.md");
  // A sentinel row that only a rewrite of the file's derived rows would drop.
  t.v().index().write_tx([&](norv::index::Tx& tx) {
    tx.db().exec("INSERT INTO tags(file_id, tag) SELECT id, 'sentinel' FROM files WHERE path = 'n.md'");
  });
  // Only the time moves while the bytes stay equal: the stored mtime must follow the disk, yet the
  // tag rows, sentinel included, must survive.
  t.shift_mtime("n.md", 5000);
  t.v().reindex_path("n.md");
  EXPECT_EQ(sorted(t.column("SELECT tag FROM tags")), (Strings{"sentinel", "tag"}));
  struct stat st;
  ::stat(t.abs("n.md").c_str(), &st);
  // The expected time is read back from the disk, so the check holds whatever precision the file
  // system keeps.
  EXPECT_EQ(t.one("SELECT mtime_ms FROM files WHERE path = ?1", "n.md"), std::to_string(norv::vault::mtime_ms(st)));

  t.put("n.md", "# Head\n\n#other\n");
  t.shift_mtime("n.md", 9000);
  t.v().reindex_path("n.md");
  // With new bytes the derived rows are replaced as a set, so both the old tag and the sentinel
  // are gone.
  EXPECT_EQ(t.column("SELECT tag FROM tags"), (Strings{"other"}));
}

TEST(ReindexPath, InvalidUtf8IsIndexedWithReplacementCharacters) {
  TempVault t;
  t.put("bad.md", "# Caf\xff\xfe\n");
  t.v().reindex_path("bad.md");
  // Each invalid byte becomes its own U+FFFD (EF BF BD): FF and FE give two, not one for the run.
  EXPECT_EQ(t.column("SELECT text FROM headings"), (Strings{"Caf\xEF\xBF\xBD\xEF\xBF\xBD"}));
  EXPECT_EQ(norv::reindex::lossy_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  // C3 opens a two-byte sequence; cut off at the end of the text, it becomes one replacement
  // character.
  EXPECT_EQ(norv::reindex::lossy_utf8("a\xC3"), "a\xEF\xBF\xBD");
}

TEST(ReindexPath, ConfigFilesGetKindConfigAndNoLinkResolution) {
  TempVault t;
  t.put("target.md", "x\n");
  t.v().reindex_path("target.md");
  // The commented [[target]] would match the note indexed above if this text were scanned for
  // links. The query below expects no link row at all, not even an unresolved one.
  t.put(".norv/vault.yaml", "version: 1\n# [[target]]\n");
  t.v().reindex_path(".norv/vault.yaml");
  EXPECT_EQ(t.one(kPathOf, ".norv/vault.yaml"), "config");
  EXPECT_TRUE(t.column("SELECT dst_path FROM links").empty());
  EXPECT_TRUE(t.dirs().empty()) << ".norv gets no folder row";
}

TEST(ReindexPath, LinksToTheNewFileResolve) {
  TempVault t;
  t.put("a.md", "[[b]]\n");
  t.v().reindex_path("a.md");
  // A link to a note that does not exist yet is still stored, with a null dst_file.
  EXPECT_EQ(t.column("SELECT dst_file FROM links"), (Strings{"NULL"}));
  t.put("sub/b.md", "b\n");
  // Indexing the target must fill in the waiting row of a.md, which is not indexed again; the bare
  // name b matches although the file lies in sub.
  t.v().reindex_path("sub/b.md");
  EXPECT_EQ(t.column("SELECT f.path FROM links l JOIN files f ON f.id = l.dst_file"), (Strings{"sub/b.md"}));
}

// A note rewritten in place keeps the links other notes make to it, and its own new links
// resolve by the exact and the suffix test alike.
TEST(ReindexPath, RewriteKeepsBacklinksAndResolvesItsOwnLinks) {
  TempVault t;
  t.put("sub/b.md", "b\n");
  t.put("c.md", "c\n");
  t.put("d.md", "[[a]] [[sub/a]]\n");
  t.put("sub/a.md", "[[c]]\n");
  // d.md comes before sub/a.md, so its two links start unresolved and are bound only when their
  // target is indexed.
  for (const char* p : {"sub/b.md", "c.md", "d.md", "sub/a.md"}) t.v().reindex_path(p);
  // The left join keeps unresolved links, and coalesce is needed because joining a string with
  // NULL would make the whole line NULL.
  const char* kView =
      "SELECT s.path || ' -> ' || l.dst_path || ' = ' || coalesce(d.path, '') FROM links l JOIN files s ON s.id = "
      "l.src LEFT JOIN files d ON d.id = l.dst_file ORDER BY 1";
  // [[b]] has to match sub/b.md by suffix and [[c.md]] the root file exactly, while [[missing]]
  // stays unresolved. The former [[c]] row must disappear.
  t.put("sub/a.md", "---\nk: 1\n---\n[[b]] [[c.md]] [[missing]]\n");
  t.v().reindex_path("sub/a.md");
  EXPECT_EQ(t.column(kView), (Strings{"d.md -> a = sub/a.md", "d.md -> sub/a = sub/a.md", "sub/a.md -> b = sub/b.md",
                                      "sub/a.md -> c.md = c.md", "sub/a.md -> missing = "}));
}

TEST(ReindexPath, InsertsAncestorFolderRowsOnce) {
  TempVault t;
  t.put("a/b/c.md", "c\n");
  // This file is on disk but not indexed, so its folders must not show up: rows are made for the
  // ancestors of the indexed path alone.
  t.put("node_modules/m/x.md", "x\n");
  t.v().reindex_path("a/b/c.md");
  EXPECT_EQ(t.dirs(), (Strings{"a", "a/b"}));
  t.shift_mtime("a/b/c.md", 3000);
  t.v().reindex_path("a/b/c.md");
  EXPECT_EQ(t.dirs(), (Strings{"a", "a/b"}));
}

TEST(ReindexPath, StreamedKindsKeepNoText) {
  TempVault t;
  t.put("pic.png", std::string(100000, 'z'));
  auto p = norv::reindex::prepare_path(t.v(), "pic.png");
  const auto& f = std::get<norv::reindex::PreparedFile>(p.value);
  // The content is not kept, but the hash must equal that of the whole buffer.
  EXPECT_EQ(f.hash, norv::write::hash_bytes(std::string(100000, 'z')));
  EXPECT_EQ(f.size, 100000u);
  // Asserted, not just expected, because the next line dereferences it.
  ASSERT_TRUE(f.parsed);
  EXPECT_TRUE(f.parsed->body.empty());
  EXPECT_FALSE(norv::reindex::read_for_index(t.abs("pic.png"), norv::types::Kind::Asset).bytes);
}

TEST(ReindexPath, ApplySkipsAFileThatChangedAgain) {
  TempVault t;
  t.put("n.md", "one\n");
  t.v().reindex_path("n.md");
  t.put("n.md", "two\n");
  t.shift_mtime("n.md", 2000);
  auto p = norv::reindex::prepare_path(t.v(), "n.md");
  auto& f = std::get<norv::reindex::PreparedFile>(p.value);
  // As if another writer had stored a third version between prepare and apply.
  f.parsed.reset();
  t.put("n.md", "three\n");
  // The row holds the hash of "one", the prepared file that of "two", and the disk has "three".
  // With no parsed content to write, apply must leave the row at "one".
  t.v().index().write_tx([&](norv::index::Tx& tx) { norv::reindex::apply_prepared(t.v(), tx, p, true); });
  EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", "n.md"), norv::write::hash_bytes("one\n"));
}

TEST(ReindexPath, UnopenableIndexIsAnIndexError) {
  TempVault t;
  // An index path that is a folder cannot be opened as a database.
  fs::create_directories(t.abs("ixdir"));
  // Opening the vault stands outside the try block, so it must succeed; the error is due only when
  // reindex_path first needs the index.
  auto v = norv::Vault::open_with(t.root(), t.abs("ixdir"));
  t.put("n.md", "x\n");
  try {
    v->reindex_path("n.md");
    FAIL() << "expected an index error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), norv::error::Kind::Index);
  }
}

TEST(ReindexTree, UnchangedFolderReportsNothing) {
  TempVault t;
  t.put("d/a.md", "a\n");
  t.put("d/e/b.md", "b\n");
  auto first = t.v().reindex_tree("d");
  // The folder rows came with the files, so the folder sync has nothing more to report.
  EXPECT_EQ(sorted(first.changed), (Strings{"d/a.md", "d/e/b.md"}));
  EXPECT_EQ(t.dirs(), (Strings{"d", "d/e"}));
  auto second = t.v().reindex_tree("d");
  EXPECT_TRUE(second.changed.empty());
  EXPECT_TRUE(second.removed.empty());
}

TEST(ReindexTree, VanishedFolderRemovesItsRowsAndFolders) {
  TempVault t;
  for (auto p : {"d/a.md", "d/b.md", "d/s/c.md", "keep.md"}) t.put(p, p);
  t.v().reindex_tree("d");
  // Indexed separately because it lies outside d; it must survive the removal of that tree.
  t.v().reindex_path("keep.md");
  fs::remove_all(t.abs("d"));
  auto ch = t.v().reindex_tree("d");
  EXPECT_TRUE(ch.changed.empty());
  // Folder rows are reported as removed alongside the files, the top folder d included.
  EXPECT_EQ(sorted(ch.removed), (Strings{"d", "d/a.md", "d/b.md", "d/s", "d/s/c.md"}));
  EXPECT_EQ(t.files(), (Strings{"keep.md"}));
  EXPECT_TRUE(t.dirs().empty());
}

TEST(ReindexTree, WalkSkipsTemporaryAndNewlyIgnoredFiles) {
  TempVault t;
  t.put("d/a.md", "a\n");
  t.put("d/secret.md", "s\n");
  t.v().reindex_tree("d");
  t.put("d/.a.md.norv-tmp-123", "partial");
  t.put(".norv/ignore", "d/secret.md\n");
  // Opened after the ignore file is written, so the walk runs under the new rule whatever the
  // first handle has loaded.
  auto v = norv::Vault::open_with(t.root());
  auto ch = v->reindex_tree("d");
  EXPECT_TRUE(ch.changed.empty());
  // secret.md still exists but counts as removed, and the temporary file appears in neither list.
  EXPECT_EQ(ch.removed, (Strings{"d/secret.md"}));
  EXPECT_EQ(t.files(), (Strings{"d/a.md"}));
}

TEST(ReindexTree, ChangedAndNewFilesAndASingleFile) {
  TempVault t;
  t.put("d/a.md", "a\n");
  // The empty path stands for the vault root.
  t.v().reindex_tree("");
  t.put("d/a.md", "a2\n");
  t.shift_mtime("d/a.md", 4000);
  t.put("d/n.md", "n\n");
  EXPECT_EQ(sorted(t.v().reindex_tree("d").changed), (Strings{"d/a.md", "d/n.md"}));
  // No time shift is needed here: the size grows from 2 to 3 bytes, so the file differs even if
  // both writes get the same mtime.
  t.put("d/n.md", "n2\n");
  // A path naming a file is accepted too, and reports just that file.
  auto one = t.v().reindex_tree("d/n.md");
  EXPECT_EQ(one.changed, (Strings{"d/n.md"}));
  EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", "d/n.md"), norv::write::hash_bytes("n2\n"));
}
