// Containment of a vault path on disk (see inside.hpp).
#include "core/vault/inside.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/vault/path.hpp"

namespace norv::vault {

namespace {
bool within(std::string_view root, std::string_view real) {
  return real == root || (real.size() > root.size() && real.substr(0, root.size()) == root && real[root.size()] == '/');
}

// Whether every part of the path below the root exists and none is a link, "." or "..": then it
// resolves to itself, inside the root.
bool plain_below(const std::string& root, std::string_view vault_path) {
  if (!plain_parts(vault_path)) return false;
  std::string p = root;
  for (size_t i = 0;;) {
    size_t slash = vault_path.find('/', i);
    std::string_view seg = vault_path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (p.empty() || p.back() != '/') p += '/';
    p.append(seg);
    // EINVAL: the part exists and is no link. Anything else (a link, missing, unreadable) is
    // judged the thorough way.
    if (platform::fs::read_link(p) || errno != EINVAL) return false;
    if (slash == std::string_view::npos) return true;
    i = slash + 1;
  }
}
}  // namespace

bool plain_parts(std::string_view vault_path) {
  if (vault_path.empty() || vault_path.find('\0') != std::string_view::npos) return false;
  for (size_t i = 0;;) {
    size_t slash = vault_path.find('/', i);
    std::string_view seg = vault_path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    i = slash + 1;
  }
}

// Refuses a target whose deepest existing folder resolves outside the vault: a symlinked folder
// would otherwise carry the write out of the root.
void check_parents_inside(const std::string& root, std::string_view vault_path) {
  // The folders as they are named on disk: those are the ones a write goes through.
  const std::string abs = abs_path(root, vault_path);
  std::string_view below = std::string_view(abs).substr(std::min(abs.size(), root.size()));
  while (!below.empty() && below[0] == '/') below.remove_prefix(1);
  std::string dir = root;
  std::string deepest = root;
  size_t i = 0;
  for (size_t slash; (slash = below.find('/', i)) != std::string_view::npos; i = slash + 1) {
    dir += '/';
    dir.append(below.substr(i, slash - i));
    struct stat st;
    if (platform::fs::link_status(dir, st) != 0) break;
    deepest = dir;
  }
  if (deepest == root) return;
  auto real = platform::fs::real_path(deepest);
  if (!real) throw Error::io_errno(deepest, errno);
  if (within(root, *real)) return;
  throw Error::not_in_vault(vault_path);
}

void check_inside(const std::string& root, std::string_view vault_path) {
  const std::string abs = abs_path(root, vault_path);
  if (auto real = platform::fs::real_path(abs)) {
    if (!within(root, *real)) throw Error::not_in_vault(vault_path);
    return;
  }
  // Missing, or a dangling link: nothing can be read through it, but a missing file under a
  // symlinked folder is still outside.
  check_parents_inside(root, vault_path);
}

void check_inside_resolved_root(const std::string& root, std::string_view vault_path) {
  if (plain_below(root, vault_path)) return;
  check_inside(root, vault_path);
}

}  // namespace norv::vault
