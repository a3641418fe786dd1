// Provisional: a plain atomic write and a placeholder hash until the real module lands.
#include "core/write.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/error.hpp"

namespace norv::write {

// Computes SHA-256 and spells each byte as two lower-case hex digits, high half first, so byte
// 0x1f becomes "1f" and the result is 64 characters long. Empty input has a valid hash too.
std::string hash_bytes(std::string_view bytes) {
  unsigned char md[32];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : md) { out += hex[c >> 4]; out += hex[c & 15]; }
  return out;
}

// Loads the whole file into memory before hashing. An empty file yields the hash of no bytes.
std::string hash_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw Error::io_errno(p, errno);
  std::stringstream ss;
  ss << f.rdbuf();
  return hash_bytes(ss.str());
}

// The flush steps return the errno value instead of throwing, so write_atomic_with can remove its
// temporary before it reports the failure.
int full_flush_fd(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }
int barrier_flush(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }
void full_flush(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error::io_errno(p, errno);
  int e = full_flush_fd(fd);
  ::close(fd);
  if (e) throw Error::io_errno(p, e);
}
// A rename survives a crash for certain only once the folder holding the name is flushed.
// O_DIRECTORY makes the open fail on anything that is not a folder.
void sync_dir(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Error::io_errno(p, errno);
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (e) throw Error::io_errno(p, e);
}

std::string write_atomic_with(const std::string& target, std::string_view bytes, const FlushStep& flush) {
  namespace fs = std::filesystem;
  fs::path t(target);
  fs::create_directories(t.parent_path());
  // The temporary sits in the target's own folder because rename cannot cross file systems.
  // Process id and random number keep writers apart, and O_EXCL below refuses a name already
  // taken.
  std::string tmp = (t.parent_path() / ("." + t.filename().string() + ".norv-tmp-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(std::random_device{}())))
                        .string();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw Error::io_errno(tmp, errno);
  size_t off = 0;
  while (off < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from `off`; an interrupted call
    // is simply repeated.
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { int e = errno; ::close(fd); ::unlink(tmp.c_str()); throw Error::io_errno(tmp, e); }
    off += static_cast<size_t>(n);
  }
  // Flushed before the rename, so the target's name never leads to contents that have not passed
  // the flush step. The error is saved in `e` before the cleanup calls can change errno.
  if (int e = flush(fd)) { ::close(fd); ::unlink(tmp.c_str()); throw Error::io_errno(tmp, e); }
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) { int e = errno; ::unlink(tmp.c_str()); throw Error::io_errno(target, e); }
  return hash_bytes(bytes);
}

std::string write_atomic(const std::string& target, std::string_view bytes) {
  auto h = write_atomic_with(target, bytes, full_flush_fd);
  // The target is already replaced here, so a failed folder sync is not reported as a failed
  // write.
  try { sync_dir(std::filesystem::path(target).parent_path().string()); } catch (const Error&) {}
  return h;
}

}  // namespace norv::write
