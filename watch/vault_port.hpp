// What the watcher needs of an open vault, so the watcher can be built and tested without the
// vault handle. The vault implements it; its calls come from the watcher thread while other
// threads use the same vault, so every implementation must be safe to call concurrently.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/vault/path.hpp"
#include "core/write/hash.hpp"

namespace norv::watch {

// What a subtree re-index did, in vault paths: files then added folders; files then removed folders.
struct ReindexReport {
  std::vector<std::string> reindexed;
  std::vector<std::string> removed;
};

struct VaultPort {
  virtual ~VaultPort() = default;

  // The canonical (real) root path of the vault.
  virtual const std::string& root() const = 0;

  // False for temporary files of atomic writes, paths outside the root and paths the ignore
  // rules prune; never fails.
  virtual bool is_indexable(const std::string& abs_path) const = 0;

  // The vault path of `abs_path`; throws Error (NotInVault, Invalid) when it has none.
  virtual std::string normalize_path(std::string_view abs_path) const {
    return vault::normalize_path(root(), abs_path);
  }

  // Content hash of a file; throws Error (Io) when it cannot be read.
  virtual std::string hash_file(const std::string& abs_path) const { return write::hash_file(abs_path); }

  // Re-indexes the file or folder at `vault_path` and says what changed; throws Error.
  virtual ReindexReport reindex_tree(const std::string& vault_path) = 0;

  // The echo test over the map of recent own writes, which it changes under the vault's mutex:
  // when the map holds exactly `hash` for `vault_path`, the pair is removed and the answer is
  // true (the change is the vault's own write, seen once); when it holds another hash for the
  // path, that pair is removed too (the file moved on, so a later outside edit that brings the
  // recorded bytes back is not taken for an echo) and the answer is false; else false.
  virtual bool consume_echo(const std::string& vault_path, const std::string& hash) = 0;

  // Removes `vault_path`'s pair from the map of recent own writes, if there is one.
  virtual void forget_echo(const std::string& vault_path) = 0;
};

}  // namespace norv::watch
