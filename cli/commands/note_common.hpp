// What the note command's files share: turning path arguments into vault paths, and the entry
// points of new and batches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/app/file_trees.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::commands::note {

// A vault path for reading.
std::string vault_path(const Vault& vault, std::string_view text);

void run_new(Vault& vault, const app::note::NewArgs& args, bool json);
void run_batch(Vault& vault, bool json);

}  // namespace norv::cli::commands::note
