// Content hashes over BLAKE3; a file is hashed as it streams in.
#include "core/write/hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/crypto/blake3.hpp"
#include "core/error.hpp"
#include "core/text/hex.hpp"

namespace norv::write {

std::string hash_bytes(std::string_view bytes) { return text::hex_lower(crypto::blake3(bytes)); }

std::string hash_file(const std::string& p, FinalLink link) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link == FinalLink::Refuse ? O_NOFOLLOW : 0));
  if (fd < 0 && link == FinalLink::Refuse && errno == ELOOP) throw Error::io(p, "not a regular file");
  if (fd < 0) throw Error::io_errno(p, errno);
  struct stat st;
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Error::io(p, "not a regular file");
  }
  // Streamed through a small buffer: same digest as hashing the whole text, without touching
  // fresh memory for every byte of a large file.
  constexpr size_t buf_len = 256 * 1024;
  auto buf = std::make_unique_for_overwrite<char[]>(buf_len);
  crypto::Blake3 h;
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), buf_len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      throw Error::io_errno(p, e);
    }
    if (n == 0) break;
    h.update(buf.get(), size_t(n));
  }
  ::close(fd);
  return text::hex_lower(h.finalize());
}

}  // namespace norv::write
