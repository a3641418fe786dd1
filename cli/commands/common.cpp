// Opening the vault at its root and, for the commands that read it, the index: where most handlers start.
#include "cli/commands/common.hpp"

#include "core/reindex/ready.hpp"

namespace norv::cli::commands {

std::shared_ptr<Vault> open_vault(const std::string& root) { return Vault::open_with(root); }

void open_index(Vault& vault, bool quiet) { reindex::open_index(vault, quiet); }

}  // namespace norv::cli::commands
