// What a publish run covers (the recorded scope or a one-off folder), whose web links ride
// along, and the site templates a folder publish can name.
#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "cli/commands/publish.hpp"
#include "cli/output/text.hpp"
#include "cli/runtime/errors.hpp"
#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "pages/publish/select.hpp"
#include "pages/publish/theme.hpp"
#include "service/error.hpp"

namespace norv::cli::commands::publish {

namespace {

// Three states rather than a yes or no, so that resolve_folder_arg can tell a missing folder from
// a path that names a file.
enum class OnDisk { Missing, Directory, Other };

// Any failure of the status call counts as Missing, not just an absent path.
OnDisk look(const std::string& abs) {
  struct stat st {};
  if (platform::fs::status(abs, st) != 0) return OnDisk::Missing;
  return S_ISDIR(st.st_mode) ? OnDisk::Directory : OnDisk::Other;
}

// The folders publishing never descends into: a root inside one would publish what they hold,
// because the folder rules only look below the root.
bool inside_skipped_folder(std::string_view rel) {
  // Tests each segment in turn, the last included, so for "a/b/c" a match on a, b or c is enough.
  // The `<=` lets the empty segment after a trailing slash, or of an empty path, go through the
  // same test.
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    std::string_view seg = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (pages::manifest::never_descends_into(seg)) return true;
    // The last segment must leave here: adding 1 to npos would wrap to 0 and start the walk again
    // without end.
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

struct BuiltIn {
  const char* name;
  const char* label;
};
// The order here is the order of the listing. The names have to stay in step with
// pages::theme::is_built_in, which template_entries uses to drop forks from the second half: a
// name known only here would be listed twice once forked, and one known only there would not be
// listed at all.
constexpr std::array<BuiltIn, 6> kBuiltIns{{
    {"docs", "Docs — left nav, right table of contents, prev/next"},
    {"blog", "Blog — reverse-chronological index, per-post pages, tags"},
    {"garden", "Digital garden — backlinks per page, no hierarchy"},
    {"landing", "Landing — one long page of full-width bands"},
    {"portfolio", "Portfolio — project grid, image-forward"},
    {"single", "Single page — one note, no nav, no chrome"},
}};

}  // namespace

// Turns the argument into a vault-relative path, with "" for the vault root. The test for skipped
// folders works on the path alone and comes before the disk is looked at, so such a folder is
// refused with that reason even if it does not exist.
std::string resolve_folder_arg(const Vault& vault, std::string_view arg) {
  std::string rel;
  // The root is recognised by the exact kind, subject and detail of the error, so a change to that
  // wording in vault_relative_path would turn the root into a failure here. Other errors pass
  // through unchanged.
  try {
    rel = vault::vault_relative_path(vault.root(), arg);
  } catch (const Error& e) {
    // Nothing left after normalising: the argument names the vault root itself.
    if (e.kind() == error::Kind::Invalid && e.subject() == "path" && e.detail() == "empty vault path") return "";
    throw;
  }
  if (inside_skipped_folder(rel))
    throw runtime::invalid_error("publish folder", fmt::format("{} is inside a folder publishing never descends into", rel));
  switch (look(vault.abs_path(rel))) {
    case OnDisk::Directory: return rel;
    case OnDisk::Missing: throw runtime::invalid_error("publish folder", fmt::format("no folder {} in this vault", rel));
    case OnDisk::Other: break;
  }
  throw runtime::invalid_error("publish folder",
                               fmt::format("{} is a file; this command publishes a directory and its contents", rel));
}

// A folder given for this run wins over the recorded scope and is not written back, as the config
// is const here.
mf::PublishScope resolve_scope(const Vault& vault, const cfg::Config& config, const std::optional<std::string>& folder) {
  if (folder) return mf::PublishScope::folder(resolve_folder_arg(vault, *folder));
  switch (config.scope.kind) {
    case cfg::ConfigScope::Kind::Vault: return mf::PublishScope::vault();
    case cfg::ConfigScope::Kind::Links: return mf::PublishScope::links();
    case cfg::ConfigScope::Kind::Folder: break;
  }
  // The recorded folder may have been moved or deleted since the last publish, so it is checked
  // again. An empty root is the vault itself and needs no check.
  const std::string& r = config.scope.root;
  if (!r.empty() && look(vault.abs_path(r)) != OnDisk::Directory)
    throw runtime::invalid_error(
        "publish", fmt::format("this vault last published the folder {}, which is not a folder in it any more. Publish "
                               "its new location with `norv publish folder <dir>`, or plan one run with `--folder "
                               "<dir>`.",
                               r));
  return mf::PublishScope::folder(r);
}

// Returns the id together with its links, so the caller knows whose links were loaded. A given
// user comes before the one in the config; with neither, the result is no id and no links, and
// nothing is loaded.
std::pair<std::optional<std::string>, WebLinks> resolve_links(const Vault& vault, const cfg::Config& config,
                                                               const std::optional<std::string>& user) {
  std::optional<std::string> id;
  // Trimmed for the test and for the value: " u1 " becomes "u1", while a blank argument counts as
  // not given and falls back to the config.
  if (user && !text::trim_unicode_ws(*user).empty()) id = std::string(text::trim_unicode_ws(*user));
  else if (config.links_user) id = config.links_user;
  if (!id) return {std::nullopt, {}};
  try {
    return {id, pages::links::load(vault.root(), *id)};
  } catch (const service::error::Error& e) {
    throw e.into_core("publish");
  }
}

bool is_built_in(std::string_view name) { return pages::theme::is_built_in(name); }

// Lists the directories under the themes folder; hidden entries and plain files are skipped. The
// checks use the raw name, and only the returned one goes through display_path.
std::vector<std::string> vault_templates(const std::string& root) {
  std::vector<std::string> names;
  const std::string dir = root + "/.norv/publish/themes";
  const platform::fs::DirListing listed = platform::fs::list_dir(dir);
  for (const auto& [name, type] : listed.entries) {
    if (name.empty() || name.front() == '.') continue;
    if (look(dir + "/" + name) != OnDisk::Directory) continue;
    names.push_back(error::display_path(name));
  }
  // A directory listing has no dependable order, so sorting keeps the output the same from run to
  // run.
  std::sort(names.begin(), names.end());
  return names;
}

// Built-ins come first in table order, then the vault's own templates by name. A forked built-in
// keeps its one row and only changes its origin: with the folders "blog" and "mine" there are
// seven rows, "blog" marked as overridden and "mine" last.
std::vector<TemplateEntry> template_entries(const std::string& root) {
  const std::vector<std::string> user = vault_templates(root);
  std::vector<TemplateEntry> out;
  for (const auto& b : kBuiltIns) {
    bool forked = std::find(user.begin(), user.end(), b.name) != user.end();
    out.push_back({b.name, b.label, forked ? "overridden in this vault" : "built in"});
  }
  for (const auto& n : user)
    if (!is_built_in(n)) out.push_back({n, "this vault's own", "in this vault"});
  return out;
}

// The first pass finds the widths and the second prints. The label comes last because it needs no
// padding there.
std::string templates_text(const std::vector<TemplateEntry>& entries) {
  size_t wn = 0, wo = 0;
  for (const auto& e : entries) {
    wn = std::max(wn, output::char_count(e.name));
    wo = std::max(wo, output::char_count(e.origin));
  }
  std::string out;
  for (const auto& e : entries)
    out += fmt::format("  {}  {}  {}\n", output::pad_to_width(e.name, wn), output::pad_to_width(e.origin, wo), e.label);
  out += "\n  norv publish folder <dir> --template <name>\n\n"
         "Copy a built-in into .norv/publish/themes/<name>/ to fork it. A fork replaces\n"
         "the built-in entirely rather than inheriting from it, so it cannot break when\n"
         "a built-in changes. page.html is the only required file.\n";
  return out;
}

}  // namespace norv::cli::commands::publish
