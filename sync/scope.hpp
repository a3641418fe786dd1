// Sync scopes: how the vault paths of one scope (the personal vault, or one shared space
// mounted at a folder, a single file or the vault root) map to the paths the scope's files
// have on the server. Paths compare byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::sync::scope {

struct Mount {
  std::string path;                   // empty: the vault root
  std::optional<std::string> remote;  // a single file's name in the space, when it differs
  bool note = false;                  // one file rather than a folder
  bool operator==(const Mount&) const = default;
};

// Q lies below P: longer, begins with P, and "/" follows P.
bool below(std::string_view q, std::string_view p);

struct Scope {
  enum class Kind { Whole, Subtree, Folder, Note };
  Kind kind = Kind::Whole;
  std::vector<Mount> holes;  // Whole
  std::string prefix;        // Subtree, Folder
  std::string local, remote; // Note
  std::vector<std::string> excluded;
  bool is_space = false;

  static Scope space(const Mount& m);
  std::optional<std::string> to_remote(std::string_view vault_path) const;
  std::optional<std::string> to_local(std::string_view scope_path) const;
};

// The personal vault's scope: every mount (and every held old location) is a hole; with a
// space at the vault root only the account's own folder is kept, and nothing without an account.
std::optional<Scope> personal_scope_holding(const std::vector<Mount>& all, const std::optional<std::string>& user,
                                            const std::vector<Mount>& held);

}  // namespace norv::sync::scope
