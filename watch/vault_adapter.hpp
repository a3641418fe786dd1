// The open vault as the watcher sees it.
#pragma once

#include <memory>

#include "core/vault/vault.hpp"
#include "watch/vault_port.hpp"

namespace norv::watch {

// Lets an open vault serve as the watcher's port by passing calls on to it. It shares ownership,
// so the vault lives at least as long as the adapter, and keeps the port's default path
// normalization and hashing.
class VaultAdapter : public VaultPort {
 public:
  explicit VaultAdapter(std::shared_ptr<Vault> vault) : vault_(std::move(vault)) {}
  const std::string& root() const override { return vault_->root(); }
  bool is_indexable(const std::string& abs_path) const override;
  ReindexReport reindex_tree(const std::string& vault_path) override;
  bool consume_echo(const std::string& vault_path, const std::string& hash) override;
  void forget_echo(const std::string& vault_path) override { vault_->forget_echo(vault_path); }

 private:
  std::shared_ptr<Vault> vault_;
};

}  // namespace norv::watch
