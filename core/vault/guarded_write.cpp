// Guarded writes: the expected-hash check and the atomic replace under the vault's write lock,
// the record of the handle's own write (so the watcher recognises its echo) and the re-index of
// the path once the lock is released.
#include <sys/stat.h>

#include <cerrno>

#include "core/error.hpp"
#include "core/vault/config.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/warning.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/write_lock.hpp"
#include "core/write.hpp"

namespace norv {

namespace vault::testing {
std::function<void(std::string_view)> before_write;
}  // namespace vault::testing

namespace {

std::string current_hash(const std::string& abs) {
  struct stat st;
  return ::stat(abs.c_str(), &st) == 0 ? write::hash_file(abs) : std::string();
}

}  // namespace

std::string Vault::write(std::string_view path, std::string_view bytes, const std::optional<std::string>& if_match) {
  if (vault::testing::before_write) vault::testing::before_write(path);
  const std::string abs = abs_path(path);
  vault::check_parents_inside(root_, path);
  // A configuration file this program could not read back would stop every later command.
  vault::config::refuse_unreadable_config(root_, path, bytes);
  std::string hash;
  {
    // The compare and the replace as one step for every norv writer of this vault.
    vault::WriteLock lock(root_);
    if (if_match) {
      std::string current = current_hash(abs);
      if (current != *if_match) throw Error::changed(path, current);
    }
    if (if_match && if_match->empty()) {
      // A creation: a file that another program made meanwhile is not replaced either.
      try {
        hash = write::write_atomic_new(abs, bytes);
      } catch (const Error& e) {
        if (e.kind() != error::Kind::AlreadyExists) throw;
        throw Error::changed(path, current_hash(abs));
      }
    } else {
      hash = write::write_atomic(abs, bytes);
    }
  }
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
