// The single-property edits of one note that `prop`, note batches, `note new` and the MCP tools
// share: read the note, splice one key, write guarded by the hash of the bytes read, so an edit
// made on disk meanwhile fails with Changed instead of being lost.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/types.hpp"
#include "core/vault/vault.hpp"

namespace norv::vault {

// Refuses writes under .norv/ that the ignore rules exclude (index, sync state, trash, conflict
// copies): they are machine-local, not vault content. Throws NotInVault.
void refuse_machine_local(const Vault& vault, std::string_view vault_path);

// Edits of one key of a note at a normalised vault path; return the note's content hash after
// the edit. A stale `if_match` fails with Changed and writes nothing.
std::string set_prop_at(Vault& vault, std::string_view vault_path, std::string_view key, const FmValue& value,
                        const std::optional<std::string>& if_match);
std::string remove_prop_at(Vault& vault, std::string_view vault_path, std::string_view key,
                           const std::optional<std::string>& if_match);
// Writes `new_text` unless it equals `old_text`. The write is always guarded by the hash of
// `old_text`, so an edit made on disk since the read fails with Changed instead of being lost.
std::string write_if_changed(Vault& vault, std::string_view vault_path, std::string_view old_text,
                             std::string_view new_text, const std::optional<std::string>& if_match);

}  // namespace norv::vault
