// Index readiness before reading.
#include "core/reindex/ready.hpp"

#include "sqlite3.h"

#include "core/index/db.hpp"
#include "core/index/notice.hpp"
#include "core/reindex/reindex.hpp"

namespace norv::reindex {

namespace {

struct State {
  bool built = false;     // a whole-vault re-index completed on this database (it records built_at last)
  bool has_files = false;  // it holds a file other than configuration
};

// An index is used as it is once it was built and holds a file. One that was never built is
// announced and built; a built one without files (a vault without notes) is scanned again
// quietly, so the notice does not come on every call. Counting alone would take the rows of a
// few writes for a built index.
State state(index::Index& ix) {
  return ix.with_reader([](index::Connection& db) {
    auto st = db.prepare(
        "SELECT EXISTS (SELECT 1 FROM meta WHERE k = 'built_at'), "
        "EXISTS (SELECT 1 FROM files WHERE kind != 'config')");
    State s;
    if (st.step()) s = {st.col_int(0) != 0, st.col_int(1) != 0};
    return s;
  });
}

// Everything writer() and the readiness check below would otherwise settle, read on one reader
// in one snapshot: this schema with its leaf indexes, a vault id, built once, holding files,
// trigram rows of the current kind, and derived rows of the current rules. Three plain
// statements: one that asks it all at once costs SQLite twice their work to compile.
bool current_as_read(index::Index& ix) {
  return ix.with_reader([&ix](index::Connection& db) {
    index::ReadSnapshot snapshot(db);
    bool version = false, vault_id = false, built = false, trigram = false, derived = false;
    {
      auto st = db.prepare("SELECT k, v FROM meta");
      while (st.step()) {
        // Keys are unique (the table's primary key); keys and values are text, compared byte for
        // byte, as the comparisons of SQL text values are.
        if (st.col_type(0) != SQLITE_TEXT) continue;
        const std::string k = st.col_text(0);
        if (k == "schema_version") version = st.col_type(1) == SQLITE_TEXT && st.col_text(1) == index::Index::kSchemaVersion;
        else if (k == "vault_id") vault_id = true;
        else if (k == "built_at") built = true;
        else if (k == index::Index::kTrigramTextKey)
          trigram = st.col_type(1) == SQLITE_TEXT && st.col_text(1) == index::Index::kTrigramTextFile;
        else if (k == index::Index::kDerivedKey)
          derived = st.col_type(1) == SQLITE_TEXT && st.col_text(1) == index::Index::kDerivedCurrent;
      }
    }
    if (trigram) ix.saw_trigram_text();
    if (!version || !vault_id || !built || !trigram || !derived) return false;
    {
      auto st = db.prepare("SELECT 1 FROM files WHERE kind != 'config' LIMIT 1");
      if (!st.step()) return false;
    }
    auto st = db.prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ('files_leaf', 'links_dst_leaf')");
    return st.step() && st.col_int(0) == 2;
  });
}

// A writer that stopped while it holds the index's lock (suspended in a terminal): an index
// built before answers as it is, and the user is told it may be behind.
bool read_despite_stopped_writer(index::Index& ix, const Error& e, bool stale_taken) {
  if (!index::ProcessLock::stopped_holder(e)) return false;
  // Every later read of this command goes on without asking for the writer, which would wait
  // for the stopped one again.
  ix.read_without_writer(true);
  try {
    const State now = state(ix);
    if (now.built && now.has_files) {
      if (stale_taken) ix.mark_stale();
      index::warn_user("warning: the index could not be brought up to date (" + e.message() +
                       "); it may miss the latest changes");
      return true;
    }
  } catch (const Error&) {
  }
  ix.read_without_writer(false);
  return false;
}

void open_with_writer(Vault& vault, bool quiet, bool stale_taken) {
  auto& ix = vault.index();
  try {
    ix.writer();
  } catch (const Error& e) {
    if (read_despite_stopped_writer(ix, e, stale_taken)) return;
    throw;
  }
  if (ix.read_only()) {
    if (stale_taken) ix.mark_stale();  // still owed, by a command that can write
    return;
  }
  bool discarded = false;
  State now;
  try {
    now = state(ix);
  } catch (const Error& e) {
    if (!ix.discard_if_corrupt(e)) throw;
    discarded = true;  // its notice said that it is built anew
  }
  const bool stale = ix.take_stale() || stale_taken;
  try {
    if (!now.built || !now.has_files) {
      if (!now.built && !quiet && !discarded && !index::rebuild_announced()) index::notice("cache is empty, building it once\u2026");
      whole_vault(vault, true, quiet ? Progress{} : terminal_progress());
    } else if (stale) {
      whole_vault(vault, false);
    }
  } catch (const Error& e) {
    if (stale) ix.mark_stale();
    // A full disk or a read-only index stops the catching up, not the read: the rows as they
    // are still answer, and the user is told they may be behind.
    if (!now.built || !now.has_files || e.kind() != error::Kind::Index || e.index_os_error() == 0) throw;
    index::warn_user("warning: the index could not be brought up to date (" + e.message() +
                     "); it may miss the latest changes");
  }
}

}  // namespace

void rebuild_after_discard(Vault& vault) { whole_vault(vault, true); }

void open_index(Vault& vault, bool quiet) { open_with_writer(vault, quiet, false); }

void open_index_to_read(Vault& vault, bool quiet) {
  auto& ix = vault.index();
  ix.read_without_writer(true);
  bool current = false;
  try {
    current = current_as_read(ix);
  } catch (const Error&) {
    // Missing, damaged, older or unreadable: the writer's open decides what to do with it.
  }
  if (current && !ix.take_stale()) return;
  ix.read_without_writer(false);
  open_with_writer(vault, quiet, current);
}

}  // namespace norv::reindex
