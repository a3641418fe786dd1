// The property values and single-property edits the note command needs for `new --prop` and
// the batch's prop_set/prop_remove: value text or JSON into an FmValue, and one guarded edit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/write.hpp"
#include "core/types.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::commands::note_props {

// Text from the command line, steered by a declared type when one is given.
types::FmValue parse_prop_value(std::string_view text, std::optional<types::PropType> type);
types::FmValue infer_scalar(std::string_view text);
bool is_datetime_text(std::string_view text);
// A batch line's JSON value; `key` only names the property in errors.
types::FmValue prop_from_json(std::string_view key, const json::Value& v);

// Set or remove one key of the note at `vault_path`. The write carries the hash of the text as
// read, so a concurrent edit fails with Changed instead of being overwritten; an edit that
// leaves the bytes as they were writes nothing. Returns the note's content hash afterwards.
std::string set_prop_at(Vault& vault, std::string_view vault_path, std::string_view key, const types::FmValue& value);
std::string remove_prop_at(Vault& vault, std::string_view vault_path, std::string_view key);

}  // namespace norv::cli::commands::note_props
