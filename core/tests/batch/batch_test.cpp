// The sync write batch on a real temporary vault: files change on disk at once, the commit
// indexes everything touched in one go (rows renamed with their ids, links re-resolved), paths
// that would leave the vault are refused, an index failure stays quiet but forgets echoes, and a
// guarded change never replaces an edit made after the caller's decision.
#include "core/vault/batch.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "core/error.hpp"
#include "core/tests/reindex/fixture.hpp"
#include "core/reindex/path.hpp"
#include "core/vault/warning.hpp"
#include "core/vault/write_lock.hpp"
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"
#include "tests/support/temp_dir.hpp"

using norv::Error;
using norv::reindex_testing::TempVault;
using norv::vault::Batch;
namespace fs = std::filesystem;
namespace ek = norv::error;

namespace {

// The tests compare this id before and after a move to prove that the row was updated, not deleted
// and inserted anew.
std::string id_of(TempVault& t, const std::string& path) { return t.one("SELECT id FROM files WHERE path = ?1", path); }
// The outer join keeps a link that has no destination in the result, and coalesce turns it into
// the word NULL. That way an unresolved link can be told from a missing one.
std::string link_dst(TempVault& t, const std::string& src) {
  return t.one("SELECT coalesce(f.path, 'NULL') FROM links l JOIN files s ON s.id = l.src "
               "LEFT JOIN files f ON f.id = l.dst_file WHERE s.path = ?1",
               src);
}

// The indexed files outside .norv/ (the configuration files are indexed too).
std::vector<std::string> notes(TempVault& t) {
  // The prefix has six characters including its slash, so just what lies inside that folder is
  // left out.
  return t.column("SELECT path FROM files WHERE substr(path, 1, 6) <> '.norv/' ORDER BY path");
}

// The warning sink holds this through a shared pointer, so it stays alive as long as the sink
// does. The mutex guards the list if a warning is raised on another thread.
struct Captured {
  std::mutex mu;
  std::vector<norv::vault::WarningEvent> events;
};

}  // namespace

// The generation counts write transactions, so an unchanged number shows that the index was not
// written at all.
TEST(Batch, EmptyCommitDoesNothing) {
  TempVault t;
  uint64_t before = t.v().index().generation();
  t.v().commit(Batch{});
  EXPECT_EQ(t.v().index().generation(), before);
}

TEST(Batch, WriteInChangesDiskAtOnceAndIndexesAtCommit) {
  TempVault t;
  Batch b;
  // The returned hash is that of the bytes written. The batch and the echo record both rely on it,
  // and the commit stores the same value in the index.
  std::string h = t.v().write_in(b, "notes/deep/a.md", "# A\n\nbody words\n");
  EXPECT_EQ(h, norv::write::hash_bytes("# A\n\nbody words\n"));
  EXPECT_EQ(t.get("notes/deep/a.md"), "# A\n\nbody words\n") << "missing folders are created";
  EXPECT_TRUE(t.v().is_own_echo("notes/deep/a.md", h));
  EXPECT_EQ(notes(t), std::vector<std::string>{}) << "nothing indexed before the commit";
  // The new folders' own entries must be synced too, not only the file's folder.
  EXPECT_EQ(b.dirs, (std::set<std::string>{t.root(), t.abs("notes"), t.abs("notes/deep")}));
  // The folders already exist this time, so the set of folders to sync stays at the root, notes
  // and notes/deep.
  std::string h2 = t.v().write_in(b, "notes/deep/b.md", "b\n");
  EXPECT_EQ(b.dirs.size(), 3u) << "an existing folder adds nothing";

  uint64_t before = t.v().index().generation();
  t.v().commit(std::move(b));
  EXPECT_EQ(t.v().index().generation(), before + 1) << "one transaction";
  EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", "notes/deep/a.md"), h);
  EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", "notes/deep/b.md"), h2);
  // The folders that the write created get rows of their own at commit, including the one in the
  // middle.
  EXPECT_EQ(t.dirs(), (std::vector<std::string>{"notes", "notes/deep"}));
  EXPECT_TRUE(t.v().is_own_echo("notes/deep/a.md", h)) << "echo kept for the watcher";
}

// A refused move must change neither the disk nor the batch. Otherwise a later commit of the same
// batch would index a change that did not happen.
TEST(Batch, MoveInRefusals) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    ek::Kind kind;
    const char* named;
  };
  const Case cases[] = {
      {"target exists", "a.md", "b.md", ek::Kind::AlreadyExists, "b.md"},
      {"target folder exists", "a.md", "d", ek::Kind::AlreadyExists, "d"},
      {"source missing", "gone.md", "c.md", ek::Kind::NoSuchFile, "gone.md"},
      {"folder onto a file", "d", "b.md", ek::Kind::AlreadyExists, "b.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own vault, so a move that wrongly succeeds cannot disturb the cases
    // after it.
    TempVault t;
    t.put("a.md", "A\n");
    t.put("b.md", "B\n");
    t.put("d/x.md", "X\n");
    Batch b;
    try {
      t.v().move_in(b, c.from, c.to);
      ADD_FAILURE() << "move went through";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      // The message has to name the path that caused the refusal: the destination when it is
      // taken, the source when it is missing.
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
    EXPECT_EQ(t.get("a.md"), "A\n");
    EXPECT_EQ(t.get("b.md"), "B\n");
    EXPECT_EQ(t.get("d/x.md"), "X\n");
    // With no path recorded, committing this batch would have nothing to do.
    EXPECT_TRUE(b.moves.empty() && b.touched.empty() && b.dirs.empty());
  }
}

TEST(Batch, MoveInFileKeepsRowIdAndReplacesAStaleDestinationRow) {
  TempVault t;
  t.put("a.md", "alpha\n");
  t.put("old.md", "stale\n");
  t.v().reindex_tree("");
  std::string id = id_of(t, "a.md");
  // old.md goes away outside without a re-index: its row is stale when a move lands there.
  fs::remove(t.abs("old.md"));

  Batch b;
  // The file moves twice before the commit. The index still knows it as a.md, so the two steps
  // have to be carried over to that row, and sub/b.md must leave no row behind.
  t.v().move_in(b, "a.md", "sub/b.md");
  t.v().move_in(b, "sub/b.md", "old.md");
  EXPECT_EQ(t.get("old.md"), "alpha\n");
  t.v().commit(std::move(b));
  EXPECT_EQ(notes(t), std::vector<std::string>{"old.md"});
  // The row of a.md takes over the path and keeps its id, which means that the stale row had to
  // make way first.
  EXPECT_EQ(id_of(t, "old.md"), id);
  EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", "old.md"), norv::write::hash_bytes("alpha\n"));
}

TEST(Batch, MoveInFolderAfterWritesInIt) {
  TempVault t;
  t.put("x/old.md", "old\n");
  t.put("x/sub/m.md", "m\n");
  // This name begins with the same letter as the folder x but lies outside it, so it shows that a
  // folder move matches whole path parts and not bare prefixes.
  t.put("xy.md", "xy\n");
  t.v().reindex_tree("");
  std::string id_m = id_of(t, "x/sub/m.md");

  Batch b;
  // This file has no row yet when its folder moves, so the batch itself has to carry the new path.
  std::string h = t.v().write_in(b, "x/n.md", "new\n");
  t.v().move_in(b, "x/old.md", "x/sub/renamed.md");
  t.v().move_in(b, "x", "y/z");
  // Both names stay touched: the old one so that a row under it would go, the new one so that the
  // file is read where it now lies.
  EXPECT_TRUE(b.touched.count("x/n.md") && b.touched.count("y/z/n.md"));
  // The earlier move ended at x/sub/renamed.md. Moving x to y/z rewrites that end to
  // y/z/sub/renamed.md, while its start stays the path that the index still holds.
  EXPECT_EQ(b.moves.back(), (std::pair<std::string, std::string>{"x/old.md", "y/z/sub/renamed.md"}));
  // The folder's own rows moved at once.
  EXPECT_EQ(id_of(t, "y/z/sub/m.md"), id_m);

  t.v().commit(std::move(b));
  EXPECT_EQ(notes(t), (std::vector<std::string>{"xy.md", "y/z/n.md", "y/z/sub/m.md", "y/z/sub/renamed.md"}));
  EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", "y/z/n.md"), h);
  EXPECT_EQ(t.dirs(), (std::vector<std::string>{"y", "y/z", "y/z/sub"}));
}

TEST(Batch, TrashInFilesAndFolders) {
  TempVault t;
  t.put("a.md", "a\n");
  t.put("x/n.md", "n\n");
  t.put("x/sub/m.md", "m\n");
  t.put("xy.md", "xy\n");
  t.v().reindex_tree("");

  // A trashed file keeps its row until the commit, but a trashed folder loses its rows at once.
  // That is why a.md is still listed below after it has gone from its place.
  Batch b;
  std::string file_dest = t.v().trash_in(b, "a.md");
  // Finding the prefix at position 0 makes this a check of how the path starts.
  EXPECT_EQ(file_dest.rfind(".norv/trash/", 0), 0u) << file_dest;
  EXPECT_EQ(t.get(file_dest), "a\n");
  std::string dir_dest = t.v().trash_in(b, "x");
  EXPECT_EQ(dir_dest.rfind(".norv/trash/", 0), 0u) << dir_dest;
  EXPECT_TRUE(fs::exists(t.abs(dir_dest + "/sub/m.md")));
  EXPECT_EQ(notes(t), (std::vector<std::string>{"a.md", "xy.md"})) << "a folder's rows go at once";
  try {
    t.v().trash_in(b, "missing.md");
    ADD_FAILURE() << "trashed a missing path";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ek::Kind::NoSuchFile);
  }
  t.v().commit(std::move(b));
  EXPECT_EQ(notes(t), std::vector<std::string>{"xy.md"});
  EXPECT_EQ(t.dirs(), std::vector<std::string>{});
  // One full-text row remains, that of xy.md.
  EXPECT_EQ(t.column("SELECT count(*) FROM notes_fts"), std::vector<std::string>{"1"}) << "full-text rows go too";
}

TEST(Batch, TouchInReindexesOutsideChangesIncludingConfig) {
  TempVault t;
  t.put("n.md", "one\n");
  t.v().reindex_tree("");
  t.put("n.md", "two\n");
  // Both texts are four bytes long, so the size cannot give the edit away; moving the modification
  // time makes the two states differ.
  t.shift_mtime("n.md", 5000);
  const std::string config = t.get(".norv/vault.yaml") + "# edited\n";
  t.put(".norv/vault.yaml", config);
  Batch b;
  t.v().touch_in(b, "n.md");
  t.v().touch_in(b, ".norv/vault.yaml");
  // Touching a path changes nothing on disk, so there is no folder to sync.
  EXPECT_TRUE(b.dirs.empty());
  t.v().commit(std::move(b));
  EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", "n.md"), norv::write::hash_bytes("two\n"));
  EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", ".norv/vault.yaml"), norv::write::hash_bytes(config));
}

TEST(Batch, CommitResolvesLinksOfEverythingTouched) {
  TempVault t;
  t.put("from.md", "see [[target]] and [[other]]\n");
  t.put("other.md", "o\n");
  t.put("second.md", "[[other]]\n");
  t.v().reindex_tree("");
  // The link has to be unresolved beforehand, or the check after the commit would prove nothing.
  ASSERT_EQ(link_dst(t, "from.md"), "NULL");

  Batch b;
  t.v().write_in(b, "deep/target.md", "t\n");  // a new target for an old link
  t.v().write_in(b, "second.md", "[[target]]\n");  // a new link to a new target
  t.v().move_in(b, "other.md", "moved.md");  // the old target of a link goes away
  t.v().commit(std::move(b));

  // The rows come in the order of the links in the text. [[target]] now resolves to the new file,
  // and [[other]] loses its destination because the batch moves the file without editing the notes
  // that link to it.
  EXPECT_EQ(t.column("SELECT coalesce(f.path, 'NULL') FROM links l JOIN files s ON s.id = l.src "
                     "LEFT JOIN files f ON f.id = l.dst_file WHERE s.path = ?1 ORDER BY l.b_start",
                     "from.md"),
            (std::vector<std::string>{"deep/target.md", "NULL"}));
  EXPECT_EQ(link_dst(t, "second.md"), "deep/target.md");
}

TEST(Batch, PathsLeavingTheVaultAreRefused) {
  TempVault t;
  norv::test_support::TempDir outside_dir("norv-batch-outside");
  const std::string outside = outside_dir.str();
  // The file outside has known content, so the test can tell afterwards whether any operation
  // reached through the link.
  std::ofstream(outside + "/victim.md") << "outside\n";
  ASSERT_EQ(::symlink(outside.c_str(), t.abs("linked").c_str()), 0);
  t.put("in.md", "in\n");

  enum Op { Write, MoveTo, MoveFrom, Trash, Remove };
  struct Case {
    const char* name;
    Op op;
    const char* path;
  };
  // The path under the missing folder matters because nope does not exist and cannot be resolved
  // on disk. Read step by step, nope/.. is the root and the next .. is above it, so it has to be
  // refused from its text.
  const Case cases[] = {
      {"write through a symlinked folder", Write, "linked/victim.md"},
      {"write with dot-dot", Write, "../escape.md"},
      {"write with dot-dot under a missing folder", Write, "nope/../../escape.md"},
      {"write to an absolute path", Write, "/tmp/escape.md"},
      {"move into a symlinked folder", MoveTo, "linked/in.md"},
      {"move out with dot-dot", MoveTo, "../in.md"},
      {"move from a symlinked folder", MoveFrom, "linked/victim.md"},
      {"trash through a symlinked folder", Trash, "linked/victim.md"},
      {"remove through a symlinked folder", Remove, "linked/victim.md"},
      {"remove with dot-dot", Remove, "../escape.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Batch b;
    try {
      switch (c.op) {
        case Write: t.v().write_in(b, c.path, "evil\n"); break;
        case MoveTo: t.v().move_in(b, "in.md", c.path); break;
        case MoveFrom: t.v().move_in(b, c.path, "stolen.md"); break;
        case Trash: t.v().trash_in(b, c.path); break;
        // The hash is the true one for the file outside, so the refusal has to come from the path
        // and not from a mismatch of content.
        case Remove: t.v().remove_in(b, c.path, norv::write::hash_bytes("outside\n")); break;
      }
      ADD_FAILURE() << "went through";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ek::Kind::NotInVault) << e.what();
    }
    EXPECT_TRUE(b.touched.empty() && b.dirs.empty() && b.moves.empty());
  }
  Batch touched;
  // Unlike the operations above, touch_in does not throw for such a path but leaves it out of the
  // batch.
  t.v().touch_in(touched, "../victim.md");
  EXPECT_TRUE(touched.touched.empty()) << "an escaping path is never read at commit";
  std::ifstream f(outside + "/victim.md");
  std::string got((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(got, "outside\n");
  // The folder outside still holds exactly one entry, so nothing was added beside the victim file.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(fs::path(t.root()).parent_path() / "escape.md"));
  EXPECT_EQ(t.get("in.md"), "in\n");
}

TEST(Batch, IndexFailureIsQuietAndForgetsEchoes) {
  TempVault t;
  t.put("old.md", "old\n");
  t.v().reindex_tree("");
  auto captured = std::make_shared<Captured>();
  // Installing a sink returns the one before it, which is put back after the commit so that later
  // tests do not write into this capture.
  auto previous = norv::vault::set_warning_sink([captured](const norv::vault::WarningEvent& ev) {
    std::lock_guard lock(captured->mu);
    captured->events.push_back(ev);
  });

  Batch b;
  std::string h = t.v().write_in(b, "n.md", "new\n");
  fs::create_directories(t.abs("folder"));
  t.v().touch_in(b, "folder");  // a folder cannot be read as a file: the prepare step fails
  uint64_t before = t.v().index().generation();
  // The commit does not throw: the files are already on disk, and a failed index can be rebuilt
  // from them.
  t.v().commit(std::move(b));
  norv::vault::set_warning_sink(std::move(previous));

  EXPECT_EQ(t.get("n.md"), "new\n");
  // A remembered echo would make the watcher take the new file for one already handled and leave
  // it out of the index. Forgetting it lets the watcher pick the file up.
  EXPECT_FALSE(t.v().is_own_echo("n.md", h));
  EXPECT_EQ(notes(t), std::vector<std::string>{"old.md"});
  EXPECT_EQ(t.v().index().generation(), before);
  // The next command catches up even without a watcher.
  EXPECT_TRUE(t.v().index().take_stale());
  ASSERT_EQ(captured->events.size(), 1u);
  const auto& ev = captured->events[0];
  EXPECT_EQ(ev.target, "norv_core::vault");
  EXPECT_EQ(ev.message, "indexing a write batch failed; the watcher reindexes it");
  ASSERT_EQ(ev.fields.size(), 2u);
  EXPECT_EQ(ev.fields[0].first, "err");
  // The two paths are n.md and folder. The readable file is not indexed alone, since the batch is
  // indexed as a whole or not at all.
  EXPECT_EQ(ev.fields[1], (std::pair<std::string, std::string>{"paths", "2"}));
}

// The index refuses every row change: the batch's changes are still made and said to be made,
// whether the rows follow at once (folders) or at commit, and the index is marked stale.
TEST(Batch, ChangesWhoseRowsCannotBeWrittenSucceedAndMarkTheIndexStale) {
  using norv::Vault;
  // A null change stands for a write whose commit is split into commit_files and index_batch. A
  // null gone or there means that the case has nothing to check on that side.
  struct Case {
    const char* name;
    std::function<void(Vault&, Batch&)> change;
    const char* gone;
    const char* there;
  };
  const std::vector<Case> cases = {
      {"folder move", [](Vault& v, Batch& b) { v.move_in(b, "d", "e"); }, "d/in.md", "e/in.md"},
      {"folder trash", [](Vault& v, Batch& b) { v.trash_in(b, "d"); }, "d/in.md", nullptr},
      {"file move", [](Vault& v, Batch& b) { v.move_in(b, "d/in.md", "out.md"); }, "d/in.md", "out.md"},
      {"write, indexed apart", nullptr, nullptr, "new.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    t.put("d/in.md", "in\n");
    t.v().reindex_tree("");
    // The triggers are added after the first indexing, so the old rows exist and just later
    // changes to them are refused.
    t.v().index().write_tx([](norv::index::Tx& tx) {
      for (const char* op : {"INSERT", "UPDATE", "DELETE"})
        tx.db().exec((std::string("CREATE TRIGGER refuse_") + op + " BEFORE " + op +
                      " ON files BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                         .c_str());
    });
    // The mark must be clear at this point, so that finding it set at the end can be put down to
    // the change.
    ASSERT_FALSE(t.v().index().take_stale());
    Batch b;
    if (c.change) {
      EXPECT_NO_THROW(c.change(t.v(), b));
      EXPECT_NO_THROW(t.v().commit(std::move(b)));
    } else {
      t.v().write_in(b, "new.md", "new\n");
      // Here the caller runs the indexing as a separate step, and that step has to swallow the
      // refusal just as a plain commit does.
      auto job = t.v().commit_files(std::move(b));
      EXPECT_NO_THROW(t.v().index_batch(job));
    }
    if (c.gone) EXPECT_FALSE(fs::exists(t.abs(c.gone)));
    if (c.there) EXPECT_TRUE(fs::exists(t.abs(c.there)));
    EXPECT_TRUE(t.v().index().take_stale());
  }
}

// The touched files are read while the folders are synced; a failed sync still ends the commit
// with its error before anything reaches the index, and the echoes stay.
TEST(Batch, FailedFolderSyncIndexesNothing) {
  TempVault t;
  t.put("old.md", "old\n");
  t.v().reindex_tree("");
  Batch b;
  std::string h = t.v().write_in(b, "n.md", "new [[old]]\n");
  // This file already has a row, so the test also covers an update that must not reach the index.
  t.v().write_in(b, "old.md", "changed\n");
  t.put("plain", "a file, not a folder\n");
  b.dirs.insert(t.abs("plain"));  // opening it as a folder fails with ENOTDIR
  uint64_t before = t.v().index().generation();
  try {
    t.v().commit(std::move(b));
    FAIL() << "the commit succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ek::Kind::Io) << e.what();
  }
  EXPECT_EQ(t.v().index().generation(), before);
  EXPECT_EQ(notes(t), std::vector<std::string>{"old.md"});
  // The disk already says "changed", but the row keeps the hash of the old text because the commit
  // ended before the index step.
  EXPECT_EQ(t.one("SELECT hash FROM files WHERE path = ?1", "old.md"), norv::write::hash_bytes("old\n"));
  EXPECT_TRUE(t.v().is_own_echo("n.md", h));
}

TEST(Batch, FolderRemovedLaterInTheBatchIsSkipped) {
  TempVault t;
  Batch b;
  t.v().write_in(b, "x/n.md", "n\n");
  t.v().trash_in(b, "x");
  // Trashing the folder does not remove it from the set of folders to sync. The commit therefore
  // meets a path that no longer exists and has to pass over it instead of failing.
  ASSERT_TRUE(b.dirs.count(t.abs("x")));
  t.v().commit(std::move(b));
  EXPECT_EQ(notes(t), std::vector<std::string>{});
}

// A change made with the hash the caller decided on replaces or trashes only that content: a
// file another program changed, created or removed meanwhile is left as it is.
TEST(Batch, GuardedChangesTouchOnlyWhatTheDecisionSaw) {
  using norv::write::hash_bytes;
  enum Op { Write, Trash };
  // An empty expected hash stands for a caller who saw no file. Then any file found there is a
  // change, while with a real hash a missing file is one.
  struct Case {
    const char* what;
    Op op;
    std::optional<std::string> before;  // nullopt: no file; "->x": a dangling link
    std::string expected;
    bool done;
    bool locked = false;  // the caller holds the vault's write lock already
  };
  const std::vector<Case> cases = {
      {"unchanged file", Write, "old\n", hash_bytes("old\n"), true},
      {"unchanged file under the caller's lock", Write, "old\n", hash_bytes("old\n"), true, true},
      {"file edited meanwhile", Write, "old\nmore\n", hash_bytes("old\n"), false},
      {"file removed meanwhile", Write, std::nullopt, hash_bytes("old\n"), false},
      {"still no file", Write, std::nullopt, "", true},
      {"file created meanwhile", Write, "theirs\n", "", false},
      {"a dangling link holds nothing", Write, "->gone.md", "", true},
      {"trash of an unchanged file", Trash, "old\n", hash_bytes("old\n"), true},
      {"trash of an edited file", Trash, "old\nmore\n", hash_bytes("old\n"), false},
  };
  for (const auto& c : cases) {
    TempVault t;
    if (c.before && c.before->rfind("->", 0) == 0)
      fs::create_symlink(c.before->substr(2), t.abs("n.md"));
    else if (c.before)
      t.put("n.md", *c.before);
    Batch b;
    std::optional<norv::vault::WriteLock> lock;
    // The lock is taken on the same root that the operation works on, so this case would hang or
    // fail if the operation could not run under a lock its caller already holds.
    if (c.locked) lock.emplace(t.root());
    try {
      if (c.op == Write) {
        std::string h = t.v().write_in(b, "n.md", "new\n", c.expected);
        EXPECT_TRUE(c.done) << c.what;
        EXPECT_EQ(t.get("n.md"), "new\n") << c.what;
        EXPECT_TRUE(t.v().is_own_echo("n.md", h)) << c.what;
      } else {
        std::string dest = t.v().trash_in(b, "n.md", c.expected);
        EXPECT_TRUE(c.done) << c.what;
        EXPECT_FALSE(fs::exists(t.abs("n.md"))) << c.what;
        EXPECT_EQ(t.get(dest), *c.before) << c.what;
      }
      // This runs for writes and trashes that went through: the one path is recorded, and its row
      // follows at commit.
      EXPECT_EQ(b.touched, std::set<std::string>{"n.md"}) << c.what;
    } catch (const Error& e) {
      EXPECT_FALSE(c.done) << c.what << ": " << e.what();
      EXPECT_EQ(e.kind(), ek::Kind::Changed) << c.what << ": " << e.what();
      EXPECT_EQ(e.path(), "n.md") << c.what;
      // The error carries the hash of what is there now, empty when there is no file, so the
      // caller can decide again without reading the file first.
      EXPECT_EQ(e.current_hash(), c.before ? hash_bytes(*c.before) : "") << c.what;
      EXPECT_TRUE(b.touched.empty() && b.dirs.empty()) << c.what;
      if (c.before)
        EXPECT_EQ(t.get("n.md"), *c.before) << c.what;
      else
        EXPECT_FALSE(fs::exists(t.abs("n.md"))) << c.what;
      // A refused trash must not even create the trash folder.
      EXPECT_FALSE(fs::exists(t.abs(".norv/trash"))) << c.what;
    }
    // Whether the change was made or refused, no temporary file may be left in the root.
    for (const auto& e : fs::directory_iterator(t.root()))
      EXPECT_EQ(e.path().filename().string().find(".norv-tmp-"), std::string::npos) << c.what;
  }
}

// A copy the batch wrote is taken back only while it holds the bytes written: whatever another
// program put there since (or nothing) stays as it is.
TEST(Batch, RemoveInTakesBackOnlyTheBytesItWasGiven) {
  using norv::write::hash_bytes;
  struct Case {
    const char* what;
    std::optional<std::string> now;  // nullopt: no file; "->x": a dangling link
    bool removed;
    bool locked = false;  // the caller holds the vault's write lock already
  };
  const std::vector<Case> cases = {
      {"the copy as written", "copy\n", true},
      {"the copy as written, under the caller's lock", "copy\n", true, true},
      {"written to meanwhile", "copy\nmore\n", false},
      {"removed meanwhile", std::nullopt, false},
      {"a dangling link in its place", "->gone.md", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempVault t;
    if (c.now && c.now->rfind("->", 0) == 0)
      fs::create_symlink(c.now->substr(2), t.abs("n.md"));
    else if (c.now)
      t.put("n.md", *c.now);
    Batch b;
    std::optional<norv::vault::WriteLock> lock;
    if (c.locked) lock.emplace(t.root());
    // The result says whether the file was taken back. A mismatch is an ordinary false here, where
    // guarded writes and trashes throw.
    EXPECT_EQ(t.v().remove_in(b, "n.md", hash_bytes("copy\n")), c.removed);
    if (c.removed) {
      // symlink_status looks at the link itself. A plain exists follows it and would call a
      // dangling link absent.
      EXPECT_FALSE(fs::exists(fs::symlink_status(t.abs("n.md"))));
      EXPECT_EQ(b.touched, std::set<std::string>{"n.md"}) << "its row goes at commit";
    } else {
      EXPECT_TRUE(b.touched.empty());
      EXPECT_EQ(fs::exists(fs::symlink_status(t.abs("n.md"))), c.now.has_value());
      // Reading a dangling link would follow it to nothing, so content is compared for real files
      // alone.
      if (c.now && c.now->rfind("->", 0) != 0) EXPECT_EQ(t.get("n.md"), *c.now);
    }
  }
}

namespace {
// The hook is a plain function without captures, so its target path has to live outside it.
std::string late_target;
// Another program appends to the file in the instant between the compare and the rename.
int append_before_rename(norv::write::testing::Step s) {
  // Clearing the path after the first append makes the hook act once, so later renames run
  // undisturbed. Returning 0 lets the step itself go ahead.
  if (s == norv::write::testing::Step::Rename && !late_target.empty()) {
    std::ofstream(late_target, std::ios::app) << "late line\n";
    late_target.clear();
  }
  return 0;
}
}  // namespace

TEST(Batch, AnEditLandingBetweenTheCompareAndTheReplaceIsKept) {
  TempVault t;
  t.put("notes/n.md", "old\n");
  auto captured = std::make_shared<Captured>();
  auto previous = norv::vault::set_warning_sink([captured](const norv::vault::WarningEvent& ev) {
    std::lock_guard lock(captured->mu);
    captured->events.push_back(ev);
  });
  late_target = t.abs("notes/n.md");
  norv::write::testing::set_fail_hook(append_before_rename);
  Batch b;
  // The compare still sees "old\n" and passes, and the late line lands after it. The guard alone
  // therefore cannot catch this edit, and the replaced file has to be kept.
  t.v().write_in(b, "notes/n.md", "new\n", norv::write::hash_bytes("old\n"));
  // The hook is global, so it is removed at once, before other writes can meet it.
  norv::write::testing::set_fail_hook(nullptr);
  norv::vault::set_warning_sink(std::move(previous));

  EXPECT_EQ(t.get("notes/n.md"), "new\n");
  ASSERT_EQ(captured->events.size(), 1u);
  const auto& fields = captured->events[0].fields;
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"path", "notes/n.md"}));
  EXPECT_EQ(fields[1].first, "kept");
  EXPECT_EQ(fields[1].second.rfind(".norv/conflicts/", 0), 0u) << fields[1].second;
  // The kept file is the version that was really replaced, including the late line, not a copy
  // taken at the time of the compare.
  EXPECT_EQ(t.get(fields[1].second), "old\nlate line\n") << "the replaced version with the late line";
}

TEST(Batch, IndexingTouchesItsPathsTheFoldersAboveThemAndTheFilesBelow) {
  norv::vault::Indexing job;
  // In byte order "a-b.md" falls between "a" and "a/b.md", because a hyphen sorts before a slash.
  // A lookup that checked just the next path after "a" would meet it first and wrongly miss the
  // folder.
  job.paths = {"a/b.md", "a-b.md", "c/d/e.md", "top.md"};
  // A path counts when it equals a listed one, lies above it or lies below it, always by whole
  // parts. So a/b is not touched by a/b.md, and c/dd is not touched by c/d/e.md. The empty path is
  // the root, above everything listed.
  const struct {
    const char* path;
    bool touched;
  } cases[] = {
      {"a/b.md", true},   {"a", true},         {"c", true},          {"c/d", true},   {"top.md", true},
      {"a-b.md", true},   {"a/b.md/x", true},  {"a/b", false},       {"a/c.md", false}, {"ab", false},
      {"c/d/e", false},   {"c/dd", false},     {"top", false},       {"b.md", false}, {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(job.touches(c.path), c.touched) << c.path;
  EXPECT_FALSE(norv::vault::Indexing{}.touches("")) << "nothing to index touches nothing";
}

// A sync pull commits a wave's files, then indexes them while it applies the next wave, which
// changes none of those paths; waves made durable meanwhile are indexed together. Two such
// batches indexed as one give the rows of committing them one by one, moved files keeping
// their rows.
TEST(Batch, BatchesIndexedTogetherGiveTheRowsOfCommitsOneByOne) {
  // Both vaults start from the same files and receive the same changes. One commits twice, the
  // other indexes both batches in a single step, and the results are compared.
  TempVault one, joined;
  for (TempVault* t : {&one, &joined}) {
    t->put("x.md", "# X\n[[a]] [[w]]\n");
    t->put("gone.md", "gone\n");
    t->put("keep.md", "[[x]] [[b]] [[y]]\n");
    t->put("k.md", "k\n");
    t->v().reindex_tree("");
  }
  const std::string id_x = id_of(joined, "x.md"), id_k = id_of(joined, "k.md");
  // The first batch links to b.md, which does not exist until the second, and moves x.md away
  // before the second creates another file of that name elsewhere.
  auto first = [](TempVault& t, Batch& b) {
    t.v().write_in(b, "a.md", "# A\n[[b]] #tag-a\n");
    t.v().move_in(b, "x.md", "sub/y.md");
    t.v().trash_in(b, "gone.md");
  };
  // None of these paths belongs to the first batch, but the links cross between them: a.md and
  // b.md point at each other, and [[gone]] names a file already trashed.
  auto second = [](TempVault& t, Batch& b) {
    t.v().write_in(b, "b.md", "---\ntags: [b]\n---\n# B\n[[a]] [[gone]]\n");
    t.v().move_in(b, "k.md", "w.md");
    t.v().write_in(b, "new/x.md", "# another x\n");
  };
  {
    Batch b1, b2;
    first(one, b1);
    one.v().commit(std::move(b1));
    second(one, b2);
    one.v().commit(std::move(b2));
  }
  {
    Batch b1, b2;
    first(joined, b1);
    // The files are on disk and durable after this, and the returned job holds what is left to
    // index.
    norv::vault::Indexing job = joined.v().commit_files(std::move(b1));
    EXPECT_EQ(notes(joined), (std::vector<std::string>{"gone.md", "k.md", "keep.md", "x.md"})) << "indexed later";
    second(joined, b2);
    // The second batch is joined onto the first, so the order of the changes is kept.
    job.join(joined.v().commit_files(std::move(b2)));
    const uint64_t before = joined.v().index().generation();
    joined.v().index_batch(job);
    EXPECT_EQ(joined.v().index().generation(), before + 1) << "one transaction";
  }
  // The query turns a file into one line with its hash, size, title, links and tags. It leaves the
  // ids out, since they belong to one database and need not agree between two.
  const std::string rows =
      "SELECT f.path || ' ' || f.kind || ' ' || hex(f.hash) || ' ' || f.size || ' ' || coalesce(f.title, '-') || ' ' || "
      "coalesce((SELECT group_concat(l.dst_path || '=' || coalesce(d.path, '?'), ',') FROM links l LEFT JOIN files d "
      "ON d.id = l.dst_file WHERE l.src = f.id), '') || ' ' || "
      "coalesce((SELECT group_concat(t.tag, ',') FROM tags t WHERE t.file_id = f.id), '') FROM files f "
      "WHERE substr(f.path, 1, 6) <> '.norv/' ORDER BY f.path";
  EXPECT_EQ(joined.column(rows), one.column(rows));
  EXPECT_EQ(notes(joined), (std::vector<std::string>{"a.md", "b.md", "keep.md", "new/x.md", "sub/y.md", "w.md"}));
  // Ids are compared within the joined vault: the moved files still have the rows they had before
  // either batch.
  EXPECT_EQ(id_of(joined, "sub/y.md"), id_x);
  EXPECT_EQ(id_of(joined, "w.md"), id_k);
  EXPECT_EQ(joined.dirs(), one.dirs());
}
