// What the note command's files share: turning path arguments into vault paths that may be
// changed, the expected-hash test of move and rm, and the entry points of new and batches.
#pragma once

#include <string>
#include <string_view>

#include "cli/app/content.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::commands::note {

// A vault path for reading.
std::string vault_path(const Vault& vault, std::string_view text);
// A vault path that may be written, moved or trashed: the machine-local parts of .norv/ (the
// index, sync state, trash, conflict copies) are refused as not inside the vault.
std::string writable_path(const Vault& vault, std::string_view text);

// Changed (path, current hash) unless the file's hash is `expected` (a missing file: "").
void check_if_match(const Vault& vault, std::string_view path, std::string_view expected);

void run_new(Vault& vault, const app::note::NewArgs& args, bool json);
void run_batch(Vault& vault, bool json);

}  // namespace norv::cli::commands::note
