// Unreadable vault files.
#include "core/reindex/unreadable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/pool.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/walk.hpp"

namespace norv::reindex {

namespace {

// The reason the file cannot be opened, or nothing when it can (or is gone, or not a file);
// Error::Io when the machine, not the file, is what stops the open.
std::optional<std::string> open_failure(const std::string& abs) {
  int fd = platform::fs::open_read(abs, O_NONBLOCK | O_NOFOLLOW);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  int err = errno;
  // Out of descriptors or memory is the machine's limit, never a finding against the file.
  if (err == EMFILE || err == ENFILE || err == ENOMEM)
    throw Error::io(abs, Error::io_errno(abs, err).second() +
                             "; the check is incomplete, run it again once more files can be open");
  struct stat st;
  if (err == ENOENT || platform::fs::link_status(abs, st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Error::io_errno(abs, err).second();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> unreadable_files(const Vault& v,
                                                                  const std::optional<std::string>& scope) {
  std::vector<std::pair<std::string, std::string>> out;
  if (scope) {
    if (v.ignores().is_ignored(*scope)) return out;
    if (auto why = open_failure(v.abs_path(*scope))) out.emplace_back(*scope, std::move(*why));
    return out;
  }
  const auto& ig = v.ignores();
  const vault::WalkList entries = vault::walk_parallel(v.root(), ig, v.root());
  std::vector<std::optional<std::pair<std::string, std::string>>> found(entries.size());
  pool::for_each_index(entries.size(), [&](size_t i) {
    const vault::WalkEntry e = entries[i];
    if (e.type != vault::FileType::File || !vault::is_indexable(v.root(), ig, e.path)) return;
    auto why = open_failure(std::string(e.path));
    if (!why) return;
    try {
      found[i].emplace(vault::normalize_path(v.root(), e.path), std::move(*why));
    } catch (const Error&) {
    }
  });
  for (auto& f : found)
    if (f) out.push_back(std::move(*f));
  return out;
}

}  // namespace norv::reindex
