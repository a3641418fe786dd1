// Who uses which design system: the folder assignments of .norv/explorer.json and the vault
// default of .norv/preferences.json read into records, folders from typed paths and the working
// directory, and `design use`'s rewrite of the assignments.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"

namespace norv::design {

struct DesignAssignments {
  std::optional<std::string> vault_default;
  std::map<std::string, std::string> folders;  // folder ("" the root) -> system name
};

struct DesignSystemInfo {
  std::string name;
  std::string dir;
  std::optional<std::string> css, js, guidelines, assets;
  std::vector<std::string> folders;
  bool vault_default = false;
};

// The folder a typed path stands for: a folder itself, an existing file's folder, "" for the
// root. Error::NotInVault for a path outside the vault.
std::string folder_of_path(const Vault& vault, std::string_view path);
// The folder of the working directory, "" outside the vault; never fails.
std::string working_folder(const Vault& vault);
DesignAssignments load_assignments(const Vault& vault);
DesignSystemInfo with_assignments(const DesignSystem& s, const DesignAssignments& a);
std::vector<DesignSystemInfo> systems_value(const Vault& vault);
std::optional<DesignSystemInfo> system_for_value(const Vault& vault, std::string_view folder);

struct UseResult {
  bool wrote = false;
  std::optional<DesignSystemInfo> applies;
};

// Assigns `name` to the folder (none: removes the folder's own assignment) in
// .norv/explorer.json, keeping its other members. The file is replaced under the write lock
// only when it still has the hash it was read with; an edit made meanwhile (the desktop app)
// is read again and the change made on top of it, once.
UseResult use(Vault& vault, std::string_view folder, const std::optional<std::string>& name);

}  // namespace norv::design
