// The vault's write lock: an advisory lock on .norv/locks/write.lock.
#include "core/vault/write_lock.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/error.hpp"
#include "core/platform/fs.hpp"

namespace norv::vault {

namespace {
// Taking the lock again on the same thread would wait for ever on our own earlier lock.
thread_local bool held_here = false;
}  // namespace

bool WriteLock::held_by_this_thread() { return held_here; }

std::string WriteLock::path_for(const std::string& root) { return root + "/.norv/locks/write.lock"; }

WriteLock::WriteLock(const std::string& root) {
  if (held_here) throw Error::other("", "internal error: the vault write lock is already held by this thread");
  const std::string dir = root + "/.norv/locks";
  const std::string file = path_for(root);
  auto refuse = [&](int err) {
    return Error::io(file, "cannot take the vault's write lock: " + std::error_code(err, std::generic_category()).message());
  };
  int fd = platform::fs::lock_exclusive(file);
  if (fd == -ENOENT) {  // the locks/ folder is made on first use
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) throw refuse(errno);
    fd = platform::fs::lock_exclusive(file);
  }
  if (fd < 0) throw refuse(-fd);
  fd_ = fd;
  held_here = true;
}

WriteLock::~WriteLock() {
  platform::fs::unlock(fd_);
  held_here = false;
}

}  // namespace norv::vault
