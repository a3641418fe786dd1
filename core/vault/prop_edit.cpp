// The single-property edits of one note: read, splice one key and write back under one hold of
// the vault's write lock.

#include "core/vault/prop_edit.hpp"

#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/merge.hpp"
#include "core/vault/path.hpp"

namespace norv::vault {

void refuse_left_out(const Vault& vault, std::string_view vault_path) {
  if (vault.ignores().is_ignored(vault_path)) throw Error::not_in_vault(vault_path);
}

// The names are compared as exact text, so the path must be normalised already: "./.norv/ignore"
// would not match here.
void refuse_not_writable(const Vault& vault, std::string_view vault_path) {
  if (vault_path == ".norv" || vault_path == ".norv/vault.yaml" || vault_path == ".norv/ignore")
    throw Error::not_in_vault(vault_path);
  refuse_left_out(vault, vault_path);
}

std::string writable_path(const Vault& vault, std::string_view input) {
  // Normalising comes before the refusal: "notes/../.norv/ignore" becomes ".norv/ignore" and is
  // then refused.
  std::string p = vault_relative_path(vault.root(), input);
  refuse_not_writable(vault, p);
  return p;
}

std::string readable_path(const Vault& vault, std::string_view input) {
  std::string p = vault_relative_path(vault.root(), input);
  // Only the ignore rules apply to reading; the three names refused for writing are not refused
  // here by name.
  refuse_left_out(vault, p);
  return p;
}

namespace {

// Shared path of both edits: `splice` maps the note's whole text to its new text, and edit_text
// does the reading and writing. `vault_path` is not normalised here, so callers pass it
// normalised.
template <typename Splice>
std::string edit_at(Vault& vault, std::string_view vault_path, const std::optional<std::string>& if_match,
                    const Splice& splice) {
  // Both refusals come before edit_text, so a refused path or an unsupported kind of file is never
  // opened for the edit.
  refuse_not_writable(vault, vault_path);
  fm::ensure_frontmatter_supported(vault_path);
  return vault.edit_text(
      vault_path,
      [&](const std::string& text) {
        try {
          return splice(text);
        } catch (const Error& e) {
          // The splice sees only text, so its error gains the note's path here before it leaves
          // edit_text.
          throw fm::with_path(e, vault_path);
        }
      },
      if_match);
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
