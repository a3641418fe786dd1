// The single-property edits of one note that `prop`, note batches, `note new` and the MCP tools
// share: read the note, splice one key and write it back under one hold of the vault's write
// lock, so no other norv writer's edit is lost; one made meanwhile by another program fails
// with Changed. Also what a path a user, an agent or a note gives may name: files of the vault,
// as its ignore rules tell them, which every read, write, move and delete of such a path checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/types/fm_value.hpp"
#include "core/vault/vault.hpp"

namespace norv::vault {

// Refuses (NotInVault) a path the vault's ignore rules leave out: `.git/` and every other dot
// folder, `node_modules`, the user's ignore lines and the machine-local part of `.norv/` (index,
// sync state, trash, conflict copies). None of it is a file of the vault.
void refuse_left_out(const Vault& vault, std::string_view vault_path);
// As refuse_left_out, and `.norv` itself, `.norv/vault.yaml` and `.norv/ignore` besides: they
// decide what the vault is (its format version, which files are in it), so only the commands
// that own them write them; an agent that could write the ignore lines could make `.git/` a
// vault folder. The rest of the vault's configuration stays text a user or agent may edit.
void refuse_not_writable(const Vault& vault, std::string_view vault_path);
// A path a user or agent gave for a file to write, move or trash, as vault_relative_path makes
// it, refused as refuse_not_writable refuses.
std::string writable_path(const Vault& vault, std::string_view input);
// A path a user or agent gave for a file to read, refused as refuse_left_out refuses.
std::string readable_path(const Vault& vault, std::string_view input);

// Edits of one key of a note at a normalised vault path; return the note's content hash after
// the edit. A stale `if_match` fails with Changed and writes nothing.
std::string set_prop_at(Vault& vault, std::string_view vault_path, std::string_view key, const FmValue& value,
                        const std::optional<std::string>& if_match);
std::string remove_prop_at(Vault& vault, std::string_view vault_path, std::string_view key,
                           const std::optional<std::string>& if_match);

}  // namespace norv::vault
