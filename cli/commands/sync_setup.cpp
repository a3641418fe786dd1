// Setting a vault up for sync: create-vault (the first device), enrol (every further device)
// and key-hash (the derivation alone, for a vault registered by hand).
#include "cli/commands/sync.hpp"

namespace norv::cli::commands::sync {

void create_vault(const app::sync::CreateVaultArgs&, const std::string&, bool) {
  throw Error::other("", "sync create-vault is not available yet");
}
void key_hash(const app::sync::KeyHashArgs&, bool) { throw Error::other("", "sync key-hash is not available yet"); }
void enrol(const app::sync::EnrolArgs&, const std::string&, bool) {
  throw Error::other("", "sync enrol is not available yet");
}

}  // namespace norv::cli::commands::sync
