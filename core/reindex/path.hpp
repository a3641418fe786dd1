// Re-indexing one path or a subtree: read, hash and parse a file outside any lock (prepare),
// then write the result inside the caller's transaction (apply). The sync batch reuses both
// halves; the whole-vault pass in core/reindex/reindex.hpp has its own pipeline.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/reindex/prepare.hpp"

namespace norv {
class Vault;
namespace index {
class Tx;
}
}  // namespace norv

namespace norv::reindex {

struct Prepared {
  // Ignored or no longer on disk: the rows go.
  struct Gone {
    std::string path;
  };
  std::variant<Gone, PreparedFile> value;

  const std::string& path() const;
  bool gone() const { return std::holds_alternative<Gone>(value); }
};

struct TreeChanges {
  std::vector<std::string> changed;
  std::vector<std::string> removed;
};

// With `written` (the caller has just replaced the file, so its bytes differ from the stored
// row's) the file is parsed without asking the index for the stored hash first: after our own
// commit that read would reload a pooled reader's view of the database for nothing. The apply
// still compares the stored hash inside its transaction.
Prepared prepare_path(const Vault& v, std::string_view vault_path, bool written = false);
// The rows of `bytes`, which this handle is about to put at `vault_path` (hash `hash`): the file is
// not read, and its stamps are left for the caller to set once the bytes are in place.
Prepared prepare_bytes(const Vault& v, std::string_view vault_path, std::string bytes, std::string hash);
// Inside the caller's BEGIN IMMEDIATE ... COMMIT.
void apply_prepared(const Vault& v, index::Tx& tx, const Prepared& p, bool resolve_links);

}  // namespace norv::reindex
