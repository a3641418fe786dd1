// Which folders use which design system, and `design use`'s rewrite of the assignments.
#include "core/design/use.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/platform/fs.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"

namespace norv::design {

namespace {

// Connects folders with design systems: it turns typed paths and the working directory into vault
// folders, reads the assignments and the vault default, and joins them to the systems found on
// disk. The listing and the answer for one folder both go through with_assignments, so their
// records have the same form. Assigning rewrites the explorer file through the vault's edit and
// then looks up afresh which system applies.
constexpr std::string_view kExplorer = ".norv/explorer.json";

std::string trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The typed path as a vault path, "" when it names the root.
std::string normalized(const Vault& vault, std::string_view path) {
  try {
    return vault::vault_relative_path(vault.root(), path);
  } catch (const Error& e) {
    if (e.kind() == error::Kind::Invalid && e.detail() == "empty vault path") return "";
    throw;
  }
}

}  // namespace

std::string folder_of_path(const Vault& vault, std::string_view path) {
  std::string p = normalized(vault, path);
  // The root needs no further check and returns early.
  if (p.empty()) return p;
  vault::check_inside_resolved_root(vault.root(), p);
  struct stat st;
  // A path that does not exist yet is taken as a folder, so one can be named before it is made.
  if (platform::fs::status(vault.abs_path(p), st) != 0) return p;
  if (S_ISREG(st.st_mode)) {
    size_t slash = p.rfind('/');
    // The file "docs/a.md" gives "docs"; "a.md" has no slash and gives the root.
    return slash == std::string::npos ? "" : p.substr(0, slash);
  }
  return p;
}

std::string working_folder(const Vault& vault) {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return "";
  std::string cwd = buf;
  // Links are resolved so that the directory can be compared with the root as text.
  if (auto real = platform::fs::real_path(cwd)) cwd = *real;
  const std::string& root = vault.root();
  if (cwd == root) return "";
  // The slash test keeps a sibling with the same beginning out: for the root "/data/vault",
  // "/data/vault2" matches as a prefix but has "2" where the slash must be.
  if (cwd.size() <= root.size() || cwd.compare(0, root.size(), root) != 0 || cwd[root.size()] != '/') return "";
  try {
    return vault::vault_relative_path(root, cwd.substr(root.size() + 1));
  } catch (const Error&) {
    return "";
  }
}

DesignAssignments load_assignments(const Vault& vault) {
  DesignAssignments a;
  // A missing or malformed file just leaves the map empty, and entries that are not valid names
  // are skipped one by one.
  if (auto ex = read_json_file(vault.abs_path(kExplorer)); ex && ex->is_object()) {
    auto fd = ex->find("folderDesign");
    // Members come in name order, so of two that give one folder ("docs", "/docs/") the later wins.
    if (fd != ex->end() && fd->is_object())
      for (auto it = fd->begin(); it != fd->end(); ++it)
        if (it->is_string() && valid_name(it->get_ref<const std::string&>()))
          a.folders[trim_slashes(it.key())] = it->get<std::string>();
  }
  if (auto pr = read_json_file(vault.abs_path(".norv/preferences.json")); pr && pr->is_object()) {
    auto it = pr->find("designSystem");
    if (it != pr->end() && it->is_string() && valid_name(it->get_ref<const std::string&>()))
      a.vault_default = it->get<std::string>();
  }
  return a;
}

// The initialiser follows the field order of DesignSystemInfo, so reordering that struct means
// changing this line. The folders come out sorted, because they are read from a map.
DesignSystemInfo with_assignments(const DesignSystem& s, const DesignAssignments& a) {
  DesignSystemInfo i{s.name, s.dir, s.css, s.js, s.guidelines, s.assets, {}, false};
  for (const auto& [folder, name] : a.folders)
    if (name == s.name) i.folders.push_back(folder);
  i.vault_default = a.vault_default && *a.vault_default == s.name;
  return i;
}

std::vector<DesignSystemInfo> systems_value(const Vault& vault) {
  std::vector<DesignSystem> all = systems(vault);
  // Read once for the whole list, so the records all reflect the same assignments.
  DesignAssignments a = load_assignments(vault);
  std::vector<DesignSystemInfo> out;
  for (const auto& s : all) out.push_back(with_assignments(s, a));
  return out;
}

std::optional<DesignSystemInfo> system_for_value(const Vault& vault, std::string_view folder) {
  auto s = system_for(vault, folder);
  if (!s) return std::nullopt;
  return with_assignments(*s, load_assignments(vault));
}

UseResult use(Vault& vault, std::string_view folder, const std::optional<std::string>& name) {
  // The system must load before it can be assigned. Removing an assignment skips this test, so one
  // that points to a deleted system can still be cleared.
  if (name) {
    if (!system(vault, *name))
      throw Error::invalid("design system",
                           fmt::format("no design system named `{}`; `norv design systems` lists them", *name));
  }
  UseResult r;
  // Read and replaced under the vault's write lock, so concurrent assignments all stay.
  auto change = [&](const std::optional<std::string>& old_text) -> std::optional<std::string> {
    json::Value obj;
    if (!old_text) {
      obj = json::Value::object();
      obj["version"] = 3;
    } else {
      try {
        obj = json::parse(*old_text);
      } catch (const std::exception& e) {
        throw Error::invalid(kExplorer, fmt::format("{}; nothing was written \u2014 repair or delete the file", e.what()));
      }
      if (!obj.is_object()) throw Error::invalid(kExplorer, "expected a JSON object; nothing was written");
    }
    json::Value map = json::Value::object();
    if (auto it = obj.find("folderDesign"); it != obj.end()) {
      if (it->is_object()) map = *it;
      // Taken out and put back only if entries remain, so removing the last assignment removes the
      // member as well.
      obj.erase(it);
    }
    // The folder is used as the key unchanged, so it should come in the form folder_of_path
    // returns, without outer slashes.
    if (name) map[std::string(folder)] = *name;
    else map.erase(std::string(folder));
    if (!map.empty()) obj["folderDesign"] = map;
    std::string text = json::pretty(obj);
    r.wrote = text != old_text.value_or(std::string());
    // Returning none leaves the file untouched when the text would be the same.
    if (!r.wrote) return std::nullopt;
    return text;
  };
  for (int attempt = 0;; ++attempt) {
    try {
      vault.edit(kExplorer, change, std::nullopt);
      break;
    } catch (const Error& e) {
      // Another program changed the file after it was read: read it again and apply the same
      // change on top, once; a second change in between is reported.
      if (e.kind() != error::Kind::Changed || attempt > 0) throw;
    }
  }
  // Looked up after the edit, so once "docs/api" loses its own assignment this can be the system
  // of "docs", of the root or the vault default.
  r.applies = system_for_value(vault, folder);
  return r;
}

}  // namespace norv::design
