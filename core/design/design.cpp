// Design systems: finding, listing and creating them, and which one applies to a path.
#include "core/design/design.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "core/write/read.hpp"

namespace norv::design {

namespace {

// Finds design systems on disk below the folder that the vault's config names, and creates new
// ones. Lookups by name, listings, the choice for a path and the source of a copy all go through
// load_system, so one rule decides what counts as a system. Names are checked before they become
// part of a path, and links are followed only as far as they stay in the vault. No state is kept
// between calls: records are built from the files each time.
bool is_regular(const std::string& abs) {
  struct stat st;
  return platform::fs::status(abs, st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& abs) {
  struct stat st;
  return platform::fs::status(abs, st) == 0 && S_ISDIR(st.st_mode);
}

// An empty folder stands for the vault root and adds no slash, because vault paths have no leading
// one: "" and "systems" give "systems", while "brand" and "systems" give "brand/systems".
std::string join(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

}  // namespace

bool resolves_inside(const Vault& vault, std::string_view p) {
  if (p.empty()) return true;
  try {
    vault::check_inside_resolved_root(vault.root(), p);
    return true;
  } catch (const Error&) {
    return false;
  }
}

bool valid_name(std::string_view n) {
  // The leading dot test also refuses "." and "..", and the two separator tests hold a name to one
  // path segment: "acme" passes, "../acme" and "a/b" do not.
  return !n.empty() && n[0] != '.' && n.find('/') == std::string_view::npos && n.find('\\') == std::string_view::npos;
}

void check_name(std::string_view n) {
  if (!valid_name(n)) throw Error::invalid("design system name", fmt::format("`{}` is not a plain folder name", n));
}

std::optional<json::Value> read_json_file(const std::string& abs) {
  write::FileBytes r = write::read_whole(abs);
  if (r.err) return std::nullopt;
  // The false turns parse exceptions off, so bad text comes back as a discarded value instead of a
  // throw.
  json::Value v = json::Value::parse(r.bytes, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string design_folder(const Vault& vault) {
  const std::string& setting = vault.config().design;
  // A setting that leaves the vault by its text and one that leaves it through a link get the same
  // message, quoting the setting as written.
  auto outside = [&] {
    return Error::invalid("design folder", fmt::format("`{}` in .norv/vault.yaml is not inside the vault", setting));
  };
  try {
    std::string folder = vault::normalize_path(vault.root(), setting);
    // A folder of the vault that is a link out of it leads outside just the same.
    if (!resolves_inside(vault, folder)) throw outside();
    return folder;
  } catch (const Error& e) {
    if (e.kind() == error::Kind::NotInVault) throw outside();
    // A setting that names the root itself ("", ".", "a/..").
    if (e.kind() == error::Kind::Invalid && e.detail() == "empty vault path") return "";
    throw;
  }
}

std::string systems_folder(const Vault& vault) { return join(design_folder(vault), "systems"); }

std::optional<std::string> file_if_present(std::string_view folder, const Vault& vault, std::string_view name) {
  std::string p = join(folder, name);
  // A linked file counts as long as its target is a regular file in the vault. The result is the
  // vault path, not the absolute one.
  if (is_regular(vault.abs_path(p)) && resolves_inside(vault, p)) return p;
  return std::nullopt;
}

// The name goes straight into the path without a check here; callers must have run check_name or
// valid_name on it.
std::optional<DesignSystem> load_system(const Vault& vault, std::string_view systems, std::string_view name) {
  std::string f = join(systems, name);
  // A system folder linked from elsewhere in the vault is reached by name; one outside is not.
  if (!resolves_inside(vault, f)) return std::nullopt;
  DesignSystem d;
  d.css = file_if_present(f, vault, "system.css");
  d.guidelines = file_if_present(f, vault, "GUIDELINES.md");
  // Either the stylesheet or the guidelines make a folder a system; one that holds only system.js
  // or assets is passed over.
  if (!d.css && !d.guidelines) return std::nullopt;
  d.name = std::string(name);
  d.dir = f;
  d.js = file_if_present(f, vault, "system.js");
  std::string assets = f + "/assets";
  if (is_dir(vault.abs_path(assets)) && resolves_inside(vault, assets)) d.assets = assets;
  return d;
}

std::optional<DesignSystem> system(const Vault& vault, std::string_view name) {
  check_name(name);
  return load_system(vault, systems_folder(vault), name);
}

std::vector<DesignSystem> systems(const Vault& vault) {
  std::string folder;
  try {
    folder = systems_folder(vault);
  } catch (const Error&) {
    return {};
  }
  if (!resolves_inside(vault, folder)) return {};
  std::string abs = vault.abs_path(folder);
  std::vector<std::string> names;
  platform::fs::DirListing listed = platform::fs::list_dir(abs);
  for (auto& [n, type] : listed.entries) {
    struct stat st;
    // link_status looks at the entry itself, so a linked folder is not listed, even where
    // load_system would accept it by name.
    if (platform::fs::link_status((abs + "/" + n), st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!text::valid_utf8(n) || !valid_name(n)) continue;
    names.push_back(std::move(n));
  }
  std::sort(names.begin(), names.end());
  std::vector<DesignSystem> out;
  // Folders with neither a stylesheet nor guidelines drop out here, when load_system returns none.
  for (const auto& n : names)
    if (auto s = load_system(vault, folder, n)) out.push_back(std::move(*s));
  return out;
}

// Collects system names from the most specific assignment to the most general, then returns the
// first that loads. An assignment to a system that no longer exists therefore does not end the
// search; the next candidate takes over.
std::optional<DesignSystem> system_for(const Vault& vault, std::string_view path) {
  std::string folder;
  try {
    folder = systems_folder(vault);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::vector<std::string> candidates;
  if (auto ex = read_json_file(vault.abs_path(".norv/explorer.json"));
      ex && ex->is_object() && ex->contains("folderDesign") && (*ex)["folderDesign"].is_object()) {
    const json::Value& fd = (*ex)["folderDesign"];
    std::string_view k = path;
    while (!k.empty() && k.front() == '/') k.remove_prefix(1);
    while (!k.empty() && k.back() == '/') k.remove_suffix(1);
    // For "docs/api/a.md" the keys tried are "docs/api/a.md", "docs/api", "docs" and last "". The
    // lookup comes before the empty test, so the root's own assignment is still found.
    for (;;) {
      auto it = fd.find(std::string(k));
      if (it != fd.end() && it->is_string() && valid_name(it->get_ref<const std::string&>()))
        candidates.push_back(it->get<std::string>());
      if (k.empty()) break;
      size_t slash = k.rfind('/');
      k = slash == std::string_view::npos ? std::string_view() : k.substr(0, slash);
    }
  }
  if (auto pr = read_json_file(vault.abs_path(".norv/preferences.json")); pr && pr->is_object()) {
    auto it = pr->find("designSystem");
    if (it != pr->end() && it->is_string() && valid_name(it->get_ref<const std::string&>()))
      candidates.push_back(it->get<std::string>());
  }
  for (const auto& c : candidates)
    if (auto s = load_system(vault, folder, c)) return s;
  return std::nullopt;
}

DesignSystem create(Vault& vault, std::string_view name, const std::optional<std::string>& from) {
  check_name(name);
  std::string systems = systems_folder(vault);
  std::string dir = join(systems, name);
  struct stat st;
  // link_status also sees a link whose target is gone, so whatever already bears the name stops
  // the creation before the first write.
  if (platform::fs::link_status(vault.abs_path(dir), st) == 0) throw Error::already_exists(dir);
  // The seeds go in first, so a part that the source lacks keeps its seed text.
  std::string css = seed_css(name), js(seed_js()), guide = seed_guidelines(name);
  if (from) {
    check_name(*from);
    // The source is loaded before anything is written, so a wrong source name leaves no new folder
    // behind.
    auto src = load_system(vault, systems, *from);
    if (!src) throw Error::no_such_file(join(systems, *from));
    // A part of the source that cannot be read falls back to the seed.
    auto take = [&](const std::optional<std::string>& p, std::string& into) {
      if (!p) return;
      try {
        into = vault.read_to_string(*p);
      } catch (const Error&) {
      }
    };
    // Only these three texts are taken over, as they stand; the source's assets folder is not
    // copied.
    take(src->css, css);
    take(src->js, js);
    take(src->guidelines, guide);
  }
  for (auto [file, text] : {std::pair<const char*, const std::string*>{"system.css", &css},
                            {"system.js", &js},
                            {"GUIDELINES.md", &guide}}) {
    // The vault's writer: under its write lock, inside the vault (never through a link out of
    // it), recorded as this handle's own write and indexed. Each file is a creation.
    vault.write(dir + "/" + file, *text, std::string());
  }
  // Loaded back from disk, so the returned record follows the same rule as a later lookup by name.
  auto made = system(vault, name);
  if (!made) throw Error::no_such_file(dir);
  return *made;
}

}  // namespace norv::design
