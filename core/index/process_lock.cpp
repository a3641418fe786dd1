// Cross-process write lock of the index.
#include "core/index/process_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace norv::index {

std::string ProcessLock::file_for(const std::string& db_path) {
  auto slash = db_path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".") : db_path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? db_path : db_path.substr(slash + 1);
  return dir + (dir == "/" ? "" : "/") + "locks/" + name + ".lock";
}

ProcessLock::~ProcessLock() {
  if (fd_ >= 0) ::close(fd_);
}

void ProcessLock::lock() {
  if (fd_ < 0) {
    auto slash = file_.find_last_of('/');
    if (slash != std::string::npos) ::mkdir(file_.substr(0, slash).c_str(), 0777);
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return;
  }
  held_ = true;
}

void ProcessLock::unlock() {
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace norv::index
