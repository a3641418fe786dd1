// File-system calls that differ between platforms: the full and the barrier flush of an open
// file and a file's birth time. Linux stands in with fsync, fdatasync and statx.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norv::platform::fs {

// Flushes the file's data and metadata to stable storage; 0 or the errno value.
int full_fsync(int fd);
// A cheaper flush that only orders the data before later writes where the platform can;
// 0 or the errno value.
int barrier_fsync(int fd);

struct Timestamp {
  int64_t sec;
  uint32_t nsec;
};
// The birth time of the file at `path` (links followed), when the file system records one.
std::optional<Timestamp> birth_time(const std::string& path);

}  // namespace norv::platform::fs
