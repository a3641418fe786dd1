// The single-property edits of one note for a path as the command line gives it.

#include "cli/commands/prop_values.hpp"

#include "core/fm/infer.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"

namespace norv::cli::commands::prop_values {

std::string set_prop_in_note(Vault& vault, std::string_view path, std::string_view key, const json::Value& value) {
  std::string vault_path = vault::vault_relative_path(vault.root(), path);
  FmValue v = fm::prop_from_json(key, value);
  return vault::set_prop_at(vault, vault_path, key, v, std::nullopt);
}

}  // namespace norv::cli::commands::prop_values
