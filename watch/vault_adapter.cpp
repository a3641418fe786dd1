// The open vault as the watcher's port.
#include "watch/vault_adapter.hpp"

#include "core/vault/walk.hpp"
#include "core/reindex/path.hpp"

namespace norv::watch {

// Answers the watcher's port from the open vault, adapting where the two differ: the indexing test
// is given the vault's root and ignore rules, and a re-index's changes are moved into a report.
bool VaultAdapter::is_indexable(const std::string& abs_path) const {
  return vault::is_indexable(vault_->root(), vault_->ignores(), abs_path);
}

ReindexReport VaultAdapter::reindex_tree(const std::string& vault_path) {
  auto changes = vault_->reindex_tree(vault_path);
  return ReindexReport{std::move(changes.changed), std::move(changes.removed)};
}

bool VaultAdapter::consume_echo(const std::string& vault_path, const std::string& hash) {
  return vault_->take_own_write(vault_path, hash);
}

}  // namespace norv::watch
