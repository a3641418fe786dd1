// Cross-process write lock of the index.
#include "core/index/process_lock.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <string>

#include "sqlite3.h"

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/lock_wait.hpp"

namespace norv::index {

std::string ProcessLock::file_for(const std::string& db_path) {
  auto slash = db_path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".") : db_path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? db_path : db_path.substr(slash + 1);
  return dir + (dir == "/" ? "" : "/") + "locks/" + name + ".lock";
}

ProcessLock::~ProcessLock() { unlock(); }

namespace {

std::string holder_text(int64_t pid) {
  return pid > 0 ? "process " + std::to_string(pid) : std::string("another process");
}

}  // namespace

bool ProcessLock::stopped_holder(const Error& e) {
  return e.kind() == error::Kind::Index && e.index_os_error() == EWOULDBLOCK;
}

bool ProcessLock::take(bool bounded) {
  int fd = platform::fs::open_lock_file(file_);
  if (fd == -ENOENT) {  // the locks/ folder is made on first use
    auto slash = file_.find_last_of('/');
    if (slash != std::string::npos) platform::fs::make_dir(file_.substr(0, slash));
    fd = platform::fs::open_lock_file(file_);
  }
  if (fd < 0) return true;  // no lock file can be made: SQLite's busy time-out is the only wait
  int e = platform::fs::try_lock_exclusive(fd);
  if (e == EWOULDBLOCK) {
    // A rebuild may hold the lock for long and rightly; only a holder seen stopped for the whole
    // patience ends the wait.
    const platform::fs::LockWait w = platform::fs::wait_lock(
        fd, kProcessLockWaitMs, platform::fs::Patience::Stopped, [](int64_t holder) {
          if (!::isatty(STDERR_FILENO)) return;
          std::string line = "norv: waiting for the index's lock, held by " + holder_text(holder) + "\u2026\n";
          (void)!::write(STDERR_FILENO, line.data(), line.size());
        });
    if (w.gave_up) {
      stopped_pid_ = w.holder;
      if (!bounded) return false;
      // An index error with the system's reason, as a full disk is: a reader goes on with the
      // rows as they are.
      throw Error::index("the index is being written by " + holder_text(w.holder) +
                             ", which is stopped; try again once it goes on",
                         SQLITE_BUSY, EWOULDBLOCK);
    }
    e = w.err;
  }
  if (e != 0) {
    // A lock that cannot be taken at all (no locks on this file system) leaves SQLite's wait.
    ::close(fd);
    return true;
  }
  fd_ = fd;
  held_ = true;
  return true;
}

void ProcessLock::lock() { take(true); }

bool ProcessLock::lock_unless_stopped() { return take(false); }

void ProcessLock::unlock() {
  if (!held_) return;
  platform::fs::unlock(fd_);
  fd_ = -1;
  held_ = false;
}

}  // namespace norv::index
