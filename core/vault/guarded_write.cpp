// Guarded writes: the expected-hash check, the atomic replace, the record of the handle's own
// write (so the watcher recognises its echo) and the re-index of the path.
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "core/error.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/reindex.hpp"
#include "core/vault/vault.hpp"
#include "core/write.hpp"

namespace norv {

namespace vault::testing {
std::function<void(std::string_view)> before_write;
}  // namespace vault::testing

namespace {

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

}  // namespace

std::string Vault::write(std::string_view path, std::string_view bytes, const std::optional<std::string>& if_match) {
  if (vault::testing::before_write) vault::testing::before_write(path);
  const std::string abs = abs_path(path);
  check_parents_inside(root_, path);
  if (if_match) {
    struct stat st;
    std::string current = ::stat(abs.c_str(), &st) == 0 ? write::hash_file(abs) : std::string();
    if (current != *if_match) throw Error::changed(path, current);
  }
  std::string hash = write::write_atomic(abs, bytes);
  remember_write(path, hash);
  try {
    reindex_path(path);
  } catch (const Error& e) {
    // The write itself succeeded; the watcher or the next command's re-index repairs the row,
    // and without the echo entry the watcher does not skip it.
    forget_echo(path);
    vault::emit_warning({"norv_core::vault", "indexing a write failed; the watcher reindexes it",
                         {{"err", e.what()}, {"path", std::string(path)}}});
  }
  return hash;
}

}  // namespace norv
