// The vault's write lock: an advisory lock on .norv/locks/write.lock.
#include "core/vault/write_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/error.hpp"
#include "core/platform/fs.hpp"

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

using Clock = std::chrono::steady_clock;

std::string holder_text(int64_t pid) {
  return pid > 0 ? "process " + std::to_string(pid) : std::string("another process");
}

// Waits for the lock on `fd` while its holder makes progress. A holder that keeps it the whole
// wait (stopped, suspended in a terminal, held in a debugger) is named and the wait given up:
// a writer is held only around one compare and replace, so a wait of seconds is no longer a
// queue. A terminal is told once that the command waits, and for whom.
void wait_for(int fd, const std::string& file) {
  int64_t holder = platform::fs::lock_holder(fd);
  const auto start = Clock::now();
  auto since = start;
  bool told = false;
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    const int e = platform::fs::try_lock_exclusive(fd);
    if (e == 0) return;
    if (e != EWOULDBLOCK)
      throw Error::io(file, "cannot take the vault's write lock: " + std::error_code(e, std::generic_category()).message());
    const auto now = Clock::now();
    const int64_t h = platform::fs::lock_holder(fd);
    if (h != holder) {
      holder = h;
      since = now;  // another writer has it now: the queue moves
    }
    if (!told && now - start >= std::chrono::seconds(1) && ::isatty(STDERR_FILENO)) {
      told = true;
      std::string line = "norv: waiting for the vault's write lock, held by " + holder_text(holder) + "\u2026\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
    if (now - since >= std::chrono::milliseconds(testing::write_lock_wait_ms.load()))
      throw Error::other("", "the vault is being written by " + holder_text(holder) + " (stopped?); try again");
  }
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
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) throw refuse(errno);
    fd = platform::fs::open_lock_file(file);
  }
  if (fd < 0) throw refuse(-fd);
  if (int e = platform::fs::try_lock_exclusive(fd); e != 0) {
    try {
      if (e != EWOULDBLOCK) throw refuse(e);
      wait_for(fd, file);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  fd_ = fd;
  held_here = true;
}

WriteLock::~WriteLock() {
  platform::fs::unlock(fd_);
  held_here = false;
}

}  // namespace norv::vault
