// Cross-process write lock of the index.
#include "core/index/process_lock.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/platform/fs.hpp"

namespace norv::index {

std::string ProcessLock::file_for(const std::string& db_path) {
  auto slash = db_path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".") : db_path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? db_path : db_path.substr(slash + 1);
  return dir + (dir == "/" ? "" : "/") + "locks/" + name + ".lock";
}

ProcessLock::~ProcessLock() { unlock(); }

void ProcessLock::lock() {
  int fd = platform::fs::lock_exclusive(file_);
  if (fd == -ENOENT) {  // the locks/ folder is made on first use
    auto slash = file_.find_last_of('/');
    if (slash != std::string::npos) ::mkdir(file_.substr(0, slash).c_str(), 0777);
    fd = platform::fs::lock_exclusive(file_);
  }
  if (fd < 0) return;  // no lock file can be made: SQLite's busy time-out is the only wait
  fd_ = fd;
  held_ = true;
}

void ProcessLock::unlock() {
  if (!held_) return;
  platform::fs::unlock(fd_);
  fd_ = -1;
  held_ = false;
}

}  // namespace norv::index
