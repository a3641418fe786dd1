// The vault's write lock: an advisory lock on .norv/locks/write.lock.
#include "core/vault/write_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/lock_wait.hpp"

namespace norv::vault {

namespace {
// Taking the lock again on the same thread would wait for ever on our own earlier lock.
thread_local bool held_here = false;
}  // namespace

bool WriteLock::held_by_this_thread() { return held_here; }

std::string WriteLock::path_for(const std::string& root) { return root + "/.norv/locks/write.lock"; }

namespace testing {
std::atomic<int> write_lock_wait_ms{kWriteLockWaitMs};
}  // namespace testing

namespace {

std::string holder_text(int64_t pid) {
  return pid > 0 ? "process " + std::to_string(pid) : std::string("another process");
}

// Waits for the lock on `fd` while its holder makes progress; 0 once taken (the descriptor still
// the caller's), else the errno of a failed take (closed). A holder that keeps it the whole wait
// (stopped, suspended in a terminal, held in a debugger) is named and the wait given up: a
// writer holds the lock only around one compare and replace, so a wait of seconds is no longer
// a queue. A terminal is told once that the command waits.
int wait_for(int fd) {
  const platform::fs::LockWait w = platform::fs::wait_lock(
      fd, testing::write_lock_wait_ms.load(), platform::fs::Patience::Held, [](int64_t holder) {
        if (!::isatty(STDERR_FILENO)) return;
        std::string line = "norv: waiting for the vault's write lock, held by " + holder_text(holder) + "\u2026\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
      });
  if (w.gave_up)
    throw Error::other("", "the vault is being written by " + holder_text(w.holder) + " (stopped?); try again");
  return w.err;
}

}  // namespace

WriteLock::WriteLock(const std::string& root) {
  if (held_here) throw Error::other("", "internal error: the vault write lock is already held by this thread");
  const std::string dir = root + "/.norv/locks";
  const std::string file = path_for(root);
  auto refuse = [&](int err) {
    return Error::io(file, "cannot take the vault's write lock: " + std::error_code(err, std::generic_category()).message());
  };
  int fd = platform::fs::open_lock_file(file);
  if (fd == -ENOENT) {  // the locks/ folder is made on first use
    if (platform::fs::make_dir(dir) != 0 && errno != EEXIST) throw refuse(errno);
    fd = platform::fs::open_lock_file(file);
  }
  if (fd < 0) throw refuse(-fd);
  int e = platform::fs::try_lock_exclusive(fd);
  if (e == EWOULDBLOCK) e = wait_for(fd);  // throws when the holder never lets go
  if (e != 0) {
    ::close(fd);
    throw refuse(e);
  }
  fd_ = fd;
  held_here = true;
}

WriteLock::~WriteLock() {
  platform::fs::unlock(fd_);
  held_here = false;
}

}  // namespace norv::vault
