// The single-property edits of one note that `prop`, note batches, `note new` and the MCP tools
// share: read the note, splice one key and write it back under one hold of the vault's write
// lock, so no other norv writer's edit is lost; one made meanwhile by another program fails
// with Changed. Also the refusal of machine-local paths that these and every other write of a
// path a user or agent gave pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/types/fm_value.hpp"
#include "core/vault/vault.hpp"

namespace norv::vault {

// Refuses writes under .norv/ that the ignore rules exclude (index, sync state, trash, conflict
// copies): they are machine-local, not vault content. Throws NotInVault.
void refuse_machine_local(const Vault& vault, std::string_view vault_path);
// A path a user or agent gave for a file to write, move or trash, as vault_relative_path makes
// it; .norv itself and its machine-local parts are refused as not inside the vault.
std::string writable_path(const Vault& vault, std::string_view input);

// Edits of one key of a note at a normalised vault path; return the note's content hash after
// the edit. A stale `if_match` fails with Changed and writes nothing.
std::string set_prop_at(Vault& vault, std::string_view vault_path, std::string_view key, const FmValue& value,
                        const std::optional<std::string>& if_match);
std::string remove_prop_at(Vault& vault, std::string_view vault_path, std::string_view key,
                           const std::optional<std::string>& if_match);

}  // namespace norv::vault
