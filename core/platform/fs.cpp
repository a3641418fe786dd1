#include "core/platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace norv::platform::fs {

int full_fsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int barrier_fsync(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

std::optional<Timestamp> birth_time(const std::string& path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0) return std::nullopt;
  if (!(sx.stx_mask & STATX_BTIME)) return std::nullopt;
  return Timestamp{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
}

}  // namespace norv::platform::fs
