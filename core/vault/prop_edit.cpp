// The single-property edits of one note: read, splice one key, write guarded by the hash of the
// bytes read.

#include "core/vault/prop_edit.hpp"

#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/merge.hpp"
#include "core/write.hpp"

namespace norv::vault {

void refuse_machine_local(const Vault& vault, std::string_view vault_path) {
  if (vault_path.substr(0, 6) == ".norv/" && vault.ignores().is_ignored(vault_path))
    throw Error::not_in_vault(vault_path);
}

std::string write_if_changed(Vault& vault, std::string_view vault_path, std::string_view old_text,
                             std::string_view new_text, const std::optional<std::string>& if_match) {
  std::string read_hash = write::hash_bytes(old_text);
  if (if_match && *if_match != read_hash) throw Error::changed(vault_path, read_hash);
  if (new_text == old_text) return read_hash;
  return vault.write(vault_path, new_text, read_hash);
}

namespace {

template <typename Splice>
std::string edit_at(Vault& vault, std::string_view vault_path, const std::optional<std::string>& if_match,
                    const Splice& splice) {
  refuse_machine_local(vault, vault_path);
  fm::ensure_frontmatter_supported(vault_path);
  std::string text = vault.read_to_string(vault_path);
  std::string next;
  try {
    next = splice(text);
  } catch (const Error& e) {
    throw fm::with_path(e, vault_path);
  }
  return write_if_changed(vault, vault_path, text, next, if_match);
}

}  // namespace

std::string set_prop_at(Vault& vault, std::string_view vault_path, std::string_view key, const FmValue& value,
                        const std::optional<std::string>& if_match) {
  return edit_at(vault, vault_path, if_match, [&](const std::string& t) { return FmEdit::set(t, key, value); });
}

std::string remove_prop_at(Vault& vault, std::string_view vault_path, std::string_view key,
                           const std::optional<std::string>& if_match) {
  return edit_at(vault, vault_path, if_match, [&](const std::string& t) { return FmEdit::remove(t, key); });
}

}  // namespace norv::vault
