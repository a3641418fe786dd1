// Manifest pieces apart from rendering: content hashes, stored files, folder index pages, joining.
#include "pages/publish/assemble.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "core/crypto/blake3.hpp"
#include "core/error.hpp"
#include "core/html/escape.hpp"
#include "core/platform/fs.hpp"
#include "core/text/path_parts.hpp"
#include "core/render/render.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/vault.hpp"
#include "pages/publish/routes.hpp"
#include "pages/publish/select.hpp"

namespace norv::pages::manifest {

proto::pages::PageHash hash_of(std::string_view bytes) {
  proto::pages::PageHash h;
  h.bytes = crypto::blake3(bytes);
  return h;
}

Page stored_file_page(const Vault& vault, const std::string& vault_path, std::string route) {
  // Like every vault read: a link that leads out of the vault is refused.
  vault::check_inside(vault.root(), vault_path);
  std::string abs = vault.abs_path(vault_path);
  int fd = platform::fs::open_read(abs);
  if (fd < 0) throw norv::Error::io_errno(vault_path, errno);
  crypto::Blake3 h;
  uint64_t size = 0;
  std::string buf(1 << 16, '\0');
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A read interrupted by a signal is tried again; the hash and size already hold what earlier
      // rounds added, so nothing is counted twice.
      if (errno == EINTR) continue;
      // The error number is saved first because close() may overwrite errno before the exception
      // is built.
      int err = errno;
      ::close(fd);
      throw norv::Error::io_errno(vault_path, err);
    }
    if (n == 0) break;
    h.update(buf.data(), static_cast<size_t>(n));
    size += static_cast<uint64_t>(n);
  }
  ::close(fd);
  Page p;
  p.source = vault_path;
  p.meta.path = std::move(route);
  p.meta.hash.bytes = h.finalize();
  // Counted from the bytes that were hashed, not taken from the file's status, so size and hash
  // describe the same content even if the file changes during the read.
  p.meta.size = size;
  return p;
}

Page folder_index_page(std::string_view link_path, const LinkContext& link, const std::vector<Page>& pages) {
  std::string_view trimmed = link_path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // The title is the folder's own name: `guides/intro/` is trimmed to `guides/intro` and gives
  // `intro`. A link to the whole vault has an empty path and falls back to `Shared`.
  std::string title(text::last_segment(trimmed));
  if (title.empty()) title = "Shared";
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& p : pages) {
    std::string label = p.meta.title.empty() ? std::string(text::last_segment(p.meta.path)) : p.meta.title;
    entries.emplace_back(p.meta.path, std::move(label));
  }
  // Pairs sort by route first and label second, so the list, and with it the page's hash, does not
  // depend on the order in which the pages were made.
  std::sort(entries.begin(), entries.end());
  std::string html = "<h1>" + html::attr_escaped(title) + "</h1>\n<ul>\n";
  for (const auto& [route, label] : entries) {
    html += "<li><a href=\"" + html::attr_escaped(route_href(link.prefix, route)) + "\">" + html::attr_escaped(label) + "</a></li>\n";
  }
  html += "</ul>\n";
  std::string body = render::wrap_fragment(html, std::nullopt);
  Page page;
  page.source = fmt::format("<web link {}>", link.prefix);
  page.meta.path = link.prefix;
  page.meta.title = title;
  if (link.group) {
    page.meta.groups = {*link.group};
    page.meta.visibility = service::Visibility::Group;
  }
  // Hash and size are taken before the body is moved into the page, since the move leaves the
  // local string without its content.
  page.meta.hash = hash_of(body);
  page.meta.size = body.size();
  page.body = std::move(body);
  return page;
}

Excluded expired_link_exclusion(std::string_view link_path, std::string_view link_id) {
  return {link_path.empty() ? std::string(".") : std::string(link_path), fmt::format("web link `{}` has expired", link_id)};
}

Manifest finish(std::vector<Part> parts) {
  Manifest m;
  for (auto& part : parts) {
    for (auto& p : part.pages) m.pages.push_back(std::move(p));
    for (auto& p : part.assets) m.assets.push_back(std::move(p));
    for (auto& d : part.disclosures) m.disclosures.push_back(std::move(d));
    for (auto& e : part.excluded) m.excluded.push_back(std::move(e));
  }
  // The sort is stable, so pages with equal routes stay in the order of their parts.
  std::stable_sort(m.pages.begin(), m.pages.end(), [](const Page& a, const Page& b) { return a.meta.path < b.meta.path; });
  std::stable_sort(m.disclosures.begin(), m.disclosures.end(), [](const Disclosure& a, const Disclosure& b) {
    if (a.source != b.source) return a.source < b.source;
    if (a.target != b.target) return a.target < b.target;
    // For the same source and target, a plain link comes before an embed.
    return !a.embed && b.embed;
  });
  // The indexes store positions in the lists, so they are built after the sort; reordering a list
  // later would make them point at other entries.
  for (size_t i = 0; i < m.pages.size(); ++i) m.pages_by_hash.emplace(m.pages[i].meta.hash, i);
  for (size_t i = 0; i < m.assets.size(); ++i) m.assets_by_hash.emplace(m.assets[i].meta.hash, i);
  return m;
}

}  // namespace norv::pages::manifest
