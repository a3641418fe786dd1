// Writes kept inside the open vaults' roots (see within.hpp).
#include "core/write/within.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/write/path.hpp"

namespace norv::write {

namespace {

std::mutex roots_mu;
std::vector<std::string>& roots() {
  static auto* r = new std::vector<std::string>;
  return *r;
}

// The contained root `abs` lies below (the deepest, for a vault inside a vault) and the path
// below it; nothing when it lies below none. Compared part by part, as the OS reads the path.
struct Below {
  std::string root;
  std::string rel;  // "" for the root itself
};
std::optional<Below> below_root(const std::string& abs) {
  if (abs.empty() || abs[0] != '/') return std::nullopt;
  // ".." read as the OS would only after the links before it: taken lexically, what is left
  // to open has none, and stays below the root or is compared against none.
  const std::string normal = std::filesystem::path(abs).lexically_normal().string();
  const detail::SplitPath p = detail::split(normal);
  std::optional<Below> best;
  std::lock_guard l(roots_mu);
  for (const std::string& r : roots()) {
    const detail::SplitPath rp = detail::split(r);
    if (rp.parts.size() > p.parts.size() || !std::equal(rp.parts.begin(), rp.parts.end(), p.parts.begin())) continue;
    if (best && best->root.size() >= r.size()) continue;
    std::string rel;
    for (size_t i = rp.parts.size(); i < p.parts.size(); ++i) {
      if (!rel.empty()) rel += '/';
      rel += p.parts[i];
    }
    best = Below{r, std::move(rel)};
  }
  return best;
}

bool within(std::string_view root, std::string_view real) {
  return real == root || (real.size() > root.size() && real.substr(0, root.size()) == root && real[root.size()] == '/');
}

bool way_out(int e) { return e == EXDEV || e == ELOOP; }

// The parts of `rel` below the root with its links resolved, when they exist and lead to a
// folder inside the root (a link inside the vault to another of its folders, or any link where
// the kernel refuses all links on the way); nothing otherwise.
std::optional<std::string> resolved_inside(const std::string& root, const std::string& rel) {
  char buf[PATH_MAX];
  if (!::realpath(detail::join(root, rel).c_str(), buf) || !within(root, buf)) return std::nullopt;
  std::string real = buf;
  real.erase(0, std::min(real.size(), root.size()));
  while (!real.empty() && real[0] == '/') real.erase(0, 1);
  return real;
}

Folder open_root(const std::string& root) {
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Error::io_errno(root, errno);
  return Folder(fd);
}

// One open of `rel` below the held root; a link on the way that stays inside is resolved once
// and the open tried again, still below the root. -1 with errno as open_dir_beneath.
int open_below(const Folder& root_fd, const Below& b, const std::string& rel) {
  int fd = platform::fs::open_dir_beneath(root_fd.fd(), rel);
  if (fd >= 0 || !way_out(errno)) return fd;
  const int e = errno;
  std::optional<std::string> real = resolved_inside(b.root, rel);
  if (!real || *real == rel) {
    errno = e;
    return -1;
  }
  return platform::fs::open_dir_beneath(root_fd.fd(), *real);
}

[[noreturn]] void refuse(const Below& b, const std::string& abs_dir, int e) {
  if (way_out(e)) throw Error::not_in_vault(b.rel);
  throw Error::io_errno(abs_dir, e);
}

Folder open_contained(const Below& b, const std::string& abs_dir, bool make) {
  const Folder root_fd = open_root(b.root);
  int fd = open_below(root_fd, b, b.rel);
  if (fd >= 0) return Folder(fd);
  if (errno != ENOENT || !make) refuse(b, abs_dir, errno);
  // Made one folder at a time, each in its parent held open; every part opened afresh from
  // the root, so a part swapped meanwhile is judged again.
  Folder at;
  std::string prefix;
  const detail::SplitPath parts = detail::split(b.rel);
  for (std::string_view part : parts.parts) {
    if (!prefix.empty()) prefix += '/';
    prefix += part;
    fd = open_below(root_fd, b, prefix);
    if (fd < 0 && errno == ENOENT) {
      if (int e = platform::fs::make_dir_at(at.fd() >= 0 ? at.fd() : root_fd.fd(), std::string(part)))
        refuse(b, abs_dir, e);
      fd = open_below(root_fd, b, prefix);
    }
    if (fd < 0) refuse(b, abs_dir, errno);
    at = Folder(fd);
  }
  return at;
}

Folder open_plain(const std::string& abs_dir, bool make) {
  const char* p = abs_dir.empty() ? "." : abs_dir.c_str();
  int fd = ::open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && make) {
    detail::make_dirs(abs_dir);
    fd = ::open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0 && errno == EACCES) fd = ::open(p, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Error::io_errno(abs_dir.empty() ? "." : abs_dir, errno);
  return Folder(fd);
}

}  // namespace

void contain_within(const std::string& root) {
  std::lock_guard l(roots_mu);
  if (std::find(roots().begin(), roots().end(), root) == roots().end()) roots().push_back(root);
}

Folder open_folder_within(const std::string& abs_dir, bool make) {
  if (std::optional<Below> b = below_root(abs_dir)) return open_contained(*b, abs_dir, make);
  return open_plain(abs_dir, make);
}

Entry entry_within(const std::string& abs, bool make_folder) {
  const detail::SplitPath sp = detail::split(abs);
  if (sp.parts.empty() || !detail::plain_name(sp.parts.back()))
    throw Error::invalid("path", fmt::format("{} has no file name", error::display_path(abs)));
  return Entry{open_folder_within(detail::join_dir(sp, sp.parts.size() - 1), make_folder),
               std::string(sp.parts.back())};
}

int rename_within(const std::string& abs_from, const std::string& abs_to, bool replace) {
  const Entry from = entry_within(abs_from, false);
  const Entry to = entry_within(abs_to, true);
  return platform::fs::rename_at(from.dir.fd(), from.name, to.dir.fd(), to.name, replace);
}

int remove_within(const std::string& abs) {
  const Entry e = entry_within(abs, false);
  return platform::fs::remove_at(e.dir.fd(), e.name, false);
}

}  // namespace norv::write
