// Index readiness before reading.
#include "core/reindex/ready.hpp"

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

}  // namespace

void rebuild_after_discard(Vault& vault) { whole_vault(vault, true); }

void open_index(Vault& vault, bool quiet) {
  auto& ix = vault.index();
  ix.writer();
  if (ix.read_only()) return;
  bool discarded = false;
  State now;
  try {
    now = state(ix);
  } catch (const Error& e) {
    if (!ix.discard_if_corrupt(e)) throw;
    discarded = true;  // its notice said that it is built anew
  }
  const bool stale = ix.take_stale();
  try {
    if (!now.built || !now.has_files) {
      if (!now.built && !quiet && !discarded && !index::rebuild_announced()) index::notice("cache is empty, building it once\u2026");
      whole_vault(vault, true, quiet ? Progress{} : terminal_progress());
    } else if (stale) {
      whole_vault(vault, false);
    }
  } catch (const Error&) {
    if (stale) ix.mark_stale();
    throw;
  }
}

}  // namespace norv::reindex
