// Folder rows.
#include "core/index/dirs.hpp"

#include <algorithm>

#include "core/index/index.hpp"

namespace norv::index {

void dirs::insert(Tx& tx, std::string_view folder) {
  tx.db().prepare("INSERT OR IGNORE INTO dirs(path) VALUES(?1)").bind(1, folder).run();
}

// Comparing a prefix with substr takes "%" and "_" in folder names literally, as LIKE would not.
// For "a/b" the first four characters must be "a/b/", so "a/b/c" goes and "a/bc" stays.
void dirs::remove_under(Tx& tx, std::string_view folder) {
  tx.db()
      .prepare("DELETE FROM dirs WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'")
      .bind(1, folder)
      .run();
}

// The walk must cover the whole subtree of prefix ("" for all folders): a stored folder missing
// from walked counts as removed. Returns the added and removed folders.
std::pair<std::vector<std::string>, std::vector<std::string>> Index::sync_dirs(std::string_view prefix,
                                                                              std::set<std::string> walked) {
  std::set<std::string> stored = with_reader([&](Connection& db) {
    std::set<std::string> out;
    Stmt s = db.prepare(
        "SELECT path FROM dirs WHERE ?1 = '' OR path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'");
    s.bind(1, prefix);
    while (s.step()) out.insert(s.col_text(0));
    return out;
  });
  // std::set<std::string> iterates in byte order, so both lists come out sorted.
  std::vector<std::string> added, removed;
  std::set_difference(walked.begin(), walked.end(), stored.begin(), stored.end(), std::back_inserter(added));
  std::set_difference(stored.begin(), stored.end(), walked.begin(), walked.end(), std::back_inserter(removed));
  // An unchanged subtree opens no write transaction.
  if (added.empty() && removed.empty()) return {};
  write_tx([&](Tx& tx) {
    // Removals go first, since removing "a" after inserting "a/b" would delete the new row too.
    for (const auto& f : removed) dirs::remove_under(tx, f);
    for (const auto& f : added) dirs::insert(tx, f);
  });
  return {std::move(added), std::move(removed)};
}

}  // namespace norv::index
