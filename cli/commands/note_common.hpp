// What the note command's files share: turning path arguments into vault paths that may be
// changed, the expected-hash test of move and rm, and the entry points of new and batches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/app/file_trees.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::commands::note {

// A vault path for reading.
std::string vault_path(const Vault& vault, std::string_view text);
// A vault path that may be written, moved or trashed: the machine-local parts of .norv/ (the
// index, sync state, trash, conflict copies) are refused as not inside the vault.
std::string writable_path(const Vault& vault, std::string_view text);
// The vault path an output file (`--out`) names, refused as `writable_path` refuses, so that no
// output lands where `note write` may not write; none when it lies outside the vault. A path
// outside by its text that leads in through a link to a folder of the vault counts as inside.
std::optional<std::string> out_path(const Vault& vault, const std::string& out);

// Changed (path, current hash) unless the file's hash is `expected` (a missing file: "").
void check_if_match(const Vault& vault, std::string_view path, std::string_view expected);

void run_new(Vault& vault, const app::note::NewArgs& args, bool json);
void run_batch(Vault& vault, bool json);

}  // namespace norv::cli::commands::note
