// Design systems: folders under the vault's design folder + "/systems" that hold the look of a
// family of pages (system.css, system.js, GUIDELINES.md, assets/). Finding, listing and
// creating them, and which one applies to a path by .norv/explorer.json's folder assignments
// and .norv/preferences.json's vault default.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/write.hpp"

namespace norv {
class Vault;
}

namespace norv::design {

struct DesignSystem {
  std::string name;
  std::string dir;
  std::optional<std::string> css, js, guidelines, assets;
  bool operator==(const DesignSystem&) const = default;
};

// Not empty, not starting with ".", no "/" or "\".
bool valid_name(std::string_view name);
// Error::Invalid ("design system name") for a name valid_name refuses.
void check_name(std::string_view name);
// The file parsed as JSON; none when it is missing, unreadable or not JSON.
std::optional<json::Value> read_json_file(const std::string& abs_path);

// Whether the vault path resolves inside the vault, links followed ("" is the root): nothing
// reached through a link out of it is read or listed.
bool resolves_inside(const Vault& vault, std::string_view vault_path);

// The `design` setting as a vault path ("" for the root). A setting that leaves the vault, or
// names a folder linked out of it, is refused with Error::Invalid ("design folder"), so nothing
// is read or written outside it.
std::string design_folder(const Vault& vault);
// design_folder + "/systems" ("systems" when the design folder is the root).
std::string systems_folder(const Vault& vault);

std::optional<std::string> file_if_present(std::string_view folder, const Vault& vault, std::string_view name);
std::optional<DesignSystem> load_system(const Vault& vault, std::string_view systems, std::string_view name);

std::optional<DesignSystem> system(const Vault& vault, std::string_view name);
// Every design system, by name; never fails (a design folder outside the vault lists nothing).
std::vector<DesignSystem> systems(const Vault& vault);
// The path itself, each ancestor folder, the root, then the vault default; never fails.
std::optional<DesignSystem> system_for(const Vault& vault, std::string_view path);
// Writes system.css, system.js and GUIDELINES.md of a new system, from `from` or the seeds.
DesignSystem create(Vault& vault, std::string_view name, const std::optional<std::string>& from);

std::string seed_css(std::string_view name);
std::string_view seed_js();
std::string seed_guidelines(std::string_view name);

}  // namespace norv::design
