// Which vault file a published page's link or embed names, and whether it may go out.
#include "pages/publish/resolve.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/error.hpp"
#include "core/index/db.hpp"
#include "core/index/index.hpp"
#include "core/platform/fs.hpp"
#include "core/text/path_parts.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "pages/publish/select.hpp"

namespace norv::pages::manifest {

namespace {

// The database's length(): characters, not bytes.
size_t chars(std::string_view s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the others counts characters:
  // `é.md` is 4, not 5.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool ends_with_folded(std::string_view path, std::string_view tail) {
  return path.size() >= tail.size() && text::ascii_lower(path.substr(path.size() - tail.size())) == text::ascii_lower(tail);
}

}  // namespace

// Looks up the target's last segment in by_name_, then keeps the shortest path that passes the
// full test in named. For `a/note` the keys are `note` and `note.md`, so `x/a/note.md` is found
// under the second. The list is loaded once, and later changes to the index are not seen in it.
std::optional<std::string> IndexTargets::resolve(std::string_view target) {
  // Anything the byte comparisons below might not read as the database does goes to the index.
  if (!text::valid_utf8(target)) return ix_.resolve_target(target);
  if (!loaded_) {
    ix_.with_reader([&](index::Connection& db) {
      index::Stmt s = db.prepare("SELECT path FROM files WHERE kind <> 'config'");
      while (s.step()) {
        std::string path = s.col_text(0);
        // The key is worked out before push_back moves path away.
        by_name_[text::ascii_lower(text::last_segment(path))].push_back(std::move(path));
      }
    });
    loaded_ = true;
  }
  const std::string t(target);
  const std::string leaf(text::last_segment(target));
  // The index's condition, row by row.
  auto named = [&](const std::string& p) {
    // Whole-path matches respect case, while tail matches after a `/` ignore ASCII case. The last
    // form is a note named like its folder: `trip` also names `trip/trip.md`.
    return p == t || p == t + ".md" || ends_with_folded(p, "/" + t) || ends_with_folded(p, "/" + t + ".md") ||
           p == t + "/" + leaf + ".md";
  };
  const std::string* best = nullptr;
  size_t best_len = 0;
  bool tie = false;
  for (const std::string& key : {text::ascii_lower(leaf), text::ascii_lower(leaf) + ".md"}) {
    auto it = by_name_.find(key);
    if (it == by_name_.end()) continue;
    for (const std::string& p : it->second) {
      if (!named(p)) continue;
      size_t len = chars(p);
      if (!best || len < best_len) {
        best = &p;
        best_len = len;
        // A shorter path makes an earlier tie irrelevant.
        tie = false;
      } else if (len == best_len) {
        tie = true;
      }
    }
  }
  if (!best) return std::nullopt;
  if (tie) return ix_.resolve_target(target);
  return *best;
}

TargetResolver::TargetResolver(const Vault& vault) : vault_(vault), index_(vault.index()) {}

// Misses are remembered as well, so a target that names nothing is also looked up once, and a file
// created later stays unresolved for this resolver.
std::optional<std::string> TargetResolver::operator()(std::string_view folder, std::string_view target) {
  auto key = std::make_pair(std::string(folder), std::string(target));
  if (auto it = seen_.find(key); it != seen_.end()) return it->second;
  auto found = resolve_page_target(vault_, folder, target, &index_);
  seen_.emplace(std::move(key), found);
  return found;
}

// Tries the file system first, then the index. Suffixes go in order, so with no file called just
// `plan`, `plan.md` wins over `plan.html`. A candidate is joined to the page's folder and must
// come out as a regular file; a folder of that name does not count. The index gets the target
// alone, without folder or suffix.
std::optional<std::string> resolve_page_target(const Vault& vault, std::string_view folder, std::string_view target,
                                               IndexTargets* index) {
  for (std::string_view suffix : {"", ".md", ".html", ".canvas"}) {
    std::string candidate = std::string(target) + std::string(suffix);
    if (!folder.empty()) candidate = std::string(folder) + "/" + candidate;
    std::string path;
    try {
      path = vault::vault_relative_path(vault.root(), candidate);
    } catch (const std::exception&) {
      continue;
    }
    if (path.empty() || !text::valid_utf8(path)) continue;
    struct stat st {};
    if (platform::fs::status(vault.abs_path(path), st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  try {
    // A failing index counts as no match, so the caller sees an unresolved target and not an
    // error.
    return index ? index->resolve(target) : vault.index().resolve_target(target);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

constexpr const char* kLinkOut = "a link that leads outside the vault";

// Any norv::Error from the check counts as leading out, so a path that cannot be checked is held
// back.
bool leads_out(const Vault& vault, std::string_view vault_path) {
  try {
    vault::check_inside(vault.root(), vault_path);
    return false;
  } catch (const norv::Error&) {
    return true;
  }
}

}  // namespace

void exclude_links_out(const Vault& vault, Selection& selection) {
  bool any = false;
  for (auto* list : {&selection.notes, &selection.boards, &selection.html, &selection.files}) {
    // std::erase_if calls the predicate once for each element, so recording the exclusion inside
    // it adds one entry per removed file.
    std::erase_if(*list, [&](const SelectedFile& f) {
      if (!leads_out(vault, f.path)) return false;
      selection.excluded.push_back({f.path, kLinkOut});
      any = true;
      return true;
    });
  }
  // The selection's own exclusions are in row order, which is path order.
  if (any) {
    std::stable_sort(selection.excluded.begin(), selection.excluded.end(),
                     [](const Excluded& a, const Excluded& b) { return a.path < b.path; });
  }
}

// The first problem found is the one reported. A file whose status cannot be read is not treated
// as too large.
std::optional<std::string> referenced_file_problem(const Vault& vault, std::string_view vault_path) {
  if (auto rule = folder_rule(vault_path)) return std::string(*rule);
  if (leads_out(vault, vault_path)) return kLinkOut;
  struct stat st {};
  if (platform::fs::status(vault.abs_path(vault_path), st) == 0 && static_cast<uint64_t>(st.st_size) > kFileCeiling)
    return ceiling_reason(static_cast<uint64_t>(st.st_size));
  return std::nullopt;
}

bool part_accepts(std::string_view path, const RouteInfo& pages, const PartSource& source, bool web_link) {
  types::Kind k = types::kind_from_path(path);
  bool publishable = pages.count(std::string(path)) > 0 || k == types::Kind::Asset || (k == types::Kind::Html && !web_link);
  if (!publishable) return false;
  if (source.kind == PartSource::Kind::File) return true;
  if (source.scope.kind == PublishScope::Kind::Vault) return true;
  // Only Links is left here, and it accepts no path.
  if (source.scope.kind != PublishScope::Kind::Folder) return false;
  const std::string& root = source.scope.root;
  // The slash test keeps root `notes` from taking in `notes-old/a.md`. An empty root takes in the
  // whole vault.
  return root.empty() || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace norv::pages::manifest
