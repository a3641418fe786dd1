// Containment of a vault path on disk (see inside.hpp).
#include "core/vault/inside.hpp"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "core/error.hpp"

namespace norv::vault {

// Refuses a target whose deepest existing folder resolves outside the vault: a symlinked folder
// would otherwise carry the write out of the root.
void check_parents_inside(const std::string& root, std::string_view vault_path) {
  std::string dir = root;
  std::string deepest = root;
  size_t i = 0;
  for (size_t slash; (slash = vault_path.find('/', i)) != std::string_view::npos; i = slash + 1) {
    dir += '/';
    dir.append(vault_path.substr(i, slash - i));
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) break;
    deepest = dir;
  }
  if (deepest == root) return;
  char buf[PATH_MAX];
  if (!::realpath(deepest.c_str(), buf)) throw Error::io_errno(deepest, errno);
  std::string_view real(buf);
  if (real == root) return;
  if (real.size() > root.size() && real.substr(0, root.size()) == root && real[root.size()] == '/') return;
  throw Error::not_in_vault(vault_path);
}

}  // namespace norv::vault
