// The one-time rewrite of the trigram rows from the files as the search reads them, in batches
// of their own write transactions, ending with the marker that later searches check.
#include "core/search/refill.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/platform/pool.hpp"
#include "core/reindex/prepare.hpp"

namespace norv::search {

bool trigrams_hold_file_text(index::Connection& c) {
  index::Stmt s = c.prepare("SELECT v FROM meta WHERE k = ?1");
  s.bind(1, index::Index::kTrigramTextKey);
  return s.step() && s.col_text(0) == index::Index::kTrigramTextFile;
}

// A cache written when the trigram rows held each file's searchable body instead of its text
// gets them rewritten once, from the files as the search reads them. Each batch of files is read
// inside its own write transaction: no row of a file that another process rewrote meanwhile is
// replaced by an older text, and the write lock is never held for the whole vault at once.
void refill_trigrams_once(index::Index& ix, const ReadFile& read) {
  if (ix.with_reader(trigrams_hold_file_text)) return;
  // Every row is replaced: see Index::set_delete_merge.
  struct DeleteMergeOff {
    index::Index& ix;
    explicit DeleteMergeOff(index::Index& i) : ix(i) { ix.set_delete_merge(0); }
    ~DeleteMergeOff() {
      try {
        ix.set_delete_merge(index::Index::kDefaultDeleteMerge);
      } catch (const Error&) {
        // Only the space of deleted rows is reclaimed later; the rows themselves are sound.
      }
    }
  } merge_off(ix);
  constexpr int64_t kBatch = 512;
  int64_t after = INT64_MIN;
  bool done = false;
  while (!done) {
    ix.write_tx([&](index::Tx& tx) {
      index::Connection& db = tx.db();
      if (trigrams_hold_file_text(db)) {
        done = true;  // another process finished it meanwhile
        return;
      }
      std::vector<FileRow> files;
      {
        index::Stmt s = db.prepare(
            "SELECT id, path, kind FROM files WHERE id > ?1 AND kind NOT IN ('asset', 'config') ORDER BY id LIMIT ?2");
        s.bind(1, after).bind(2, kBatch);
        while (s.step()) {
          FileRow r;
          r.id = s.col_int(0);
          r.path = s.col_text(1);
          r.kind = types::kind_parse_str(s.col_text(2)).value_or(types::Kind::Md);
          files.push_back(std::move(r));
        }
      }
      std::vector<std::optional<std::string>> texts(files.size());
      pool::for_each_index(files.size(), [&](size_t k) {
        // Streamed kinds are indexed without their text.
        if (!reindex::streams_for_index(files[k].kind))
          if (auto got = read(files[k])) texts[k] = std::move(got->text);
      });
      // Deletes first, then inserts in ascending id order, as the full-text tables like them. A
      // file that cannot be read now keeps no row: no pattern could be checked against it.
      std::vector<int64_t> ids;
      for (const auto& f : files) ids.push_back(f.id);
      index::delete_text_rows(db, "notes_tri", ids);
      for (size_t k = 0; k < files.size(); ++k)
        if (texts[k])
          db.prepare("INSERT INTO notes_tri(rowid, body) VALUES(?1, ?2)")
              .bind(1, files[k].id)
              .bind_static(2, *texts[k])
              .run();
      if (!files.empty()) after = files.back().id;
      if (files.size() < static_cast<size_t>(kBatch)) {
        db.prepare("INSERT INTO meta(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v")
            .bind(1, index::Index::kTrigramTextKey)
            .bind(2, index::Index::kTrigramTextFile)
            .run();
        done = true;
      }
    });
  }
}

}  // namespace norv::search
