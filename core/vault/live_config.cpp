// The vault configuration as it is on disk now, and the migration count kept in it; the handle's
// own copy is only the snapshot taken at open.

#include <string>

#include "core/vault/config.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/write_lock.hpp"

namespace norv {

namespace {
std::string yaml_path(const std::string& root) { return root + "/.norv/vault.yaml"; }
}  // namespace

VaultConfig Vault::live_config() const { return VaultConfig::load(yaml_path(root_)); }

uint32_t Vault::migrations_applied() const { return live_config().migrations; }

void Vault::set_migrations_applied(uint32_t n) {
  // vault.yaml is read and rewritten in place: one step for every norv writer.
  vault::WriteLock lock(root_);
  vault::config::set_keys(yaml_path(root_), {{"migrations", std::to_string(n)}});
}

}  // namespace norv
