// The single-property edits of one note for a path in any form the command line accepts; the
// values and the guarded edits themselves live in core/fm/infer and core/vault/prop_edit.
#pragma once

#include <string>
#include <string_view>

#include "core/json/write.hpp"
#include "core/vault/vault.hpp"

namespace norv::cli::commands::prop_values {

// Without an expected hash; the write is still guarded by the hash of the bytes read.
std::string set_prop_in_note(Vault& vault, std::string_view path, std::string_view key, const json::Value& value);

}  // namespace norv::cli::commands::prop_values
