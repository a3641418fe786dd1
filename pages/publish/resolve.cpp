#include "pages/publish/resolve.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "pages/publish/select.hpp"

namespace norv::pages::manifest {

std::optional<std::string> resolve_page_target(const Vault& vault, std::string_view folder, std::string_view target) {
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
    if (::stat(vault.abs_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  try {
    return vault.index().resolve_target(target);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

constexpr const char* kLinkOut = "a link that leads outside the vault";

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

std::optional<std::string> referenced_file_problem(const Vault& vault, std::string_view vault_path) {
  if (auto rule = folder_rule(vault_path)) return std::string(*rule);
  if (leads_out(vault, vault_path)) return kLinkOut;
  struct stat st {};
  if (::stat(vault.abs_path(vault_path).c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kFileCeiling)
    return ceiling_reason(static_cast<uint64_t>(st.st_size));
  return std::nullopt;
}

bool part_accepts(std::string_view path, const RouteInfo& pages, const PartSource& source, bool web_link) {
  types::Kind k = types::kind_from_path(path);
  bool publishable = pages.count(std::string(path)) > 0 || k == types::Kind::Asset || (k == types::Kind::Html && !web_link);
  if (!publishable) return false;
  if (source.kind == PartSource::Kind::File) return true;
  if (source.scope.kind == PublishScope::Kind::Vault) return true;
  if (source.scope.kind != PublishScope::Kind::Folder) return false;
  const std::string& root = source.scope.root;
  return root.empty() || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace norv::pages::manifest
