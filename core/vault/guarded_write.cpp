// Guarded writes: the expected-hash check, the atomic replace, the record of the handle's own
// write (so the watcher recognises its echo) and the re-index of the path.
#include <sys/stat.h>

#include <cerrno>

#include "core/error.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/reindex.hpp"
#include "core/vault/vault.hpp"
#include "core/write.hpp"

namespace norv {

namespace vault::testing {
std::function<void(std::string_view)> before_write;
}  // namespace vault::testing

std::string Vault::write(std::string_view path, std::string_view bytes, const std::optional<std::string>& if_match) {
  if (vault::testing::before_write) vault::testing::before_write(path);
  const std::string abs = abs_path(path);
  vault::check_parents_inside(root_, path);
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
