// Property values from command-line text or JSON, and the single-property edits of one note that
// `prop`, note batches, `note new` and the MCP tools share: read, splice one key, guarded write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/write.hpp"
#include "core/types.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::commands::prop_values {

// A value typed on the command line; `type` steers parsing, else the type is inferred.
// Errors: Invalid ("value", ...).
FmValue parse_prop_value(std::string_view text, std::optional<types::PropType> type);
// Bool, number, date, datetime or text of an already trimmed scalar; never fails.
FmValue infer_scalar(std::string_view text);
// YYYY-MM-DD then T or a space and HH:MM, anything after.
bool is_datetime_text(std::string_view text);
// A batch line's or tool call's value; `key` only names the property in errors
// (Invalid ("property {key}", ...)).
FmValue prop_from_json(std::string_view key, const json::Value& value);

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

// The same edits for a path in any form the command line accepts, without an expected hash.
std::string set_prop_in_note(Vault& vault, std::string_view path, std::string_view key, const json::Value& value);
std::string remove_prop_in_note(Vault& vault, std::string_view path, std::string_view key);

}  // namespace norv::cli::commands::prop_values
