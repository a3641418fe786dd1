// Whole-file reads sized by fstat, and the UTF-8 text of a file.
#include "core/write/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/error.hpp"
#include "core/text/unicode.hpp"

namespace norv::write {

FileBytes read_whole(const std::string& abs) {
  int fd = ::open(abs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    FileBytes r;
    r.err = errno ? errno : EIO;
    return r;
  }
  return read_whole_fd(fd);
}

FileBytes read_whole_fd(int fd) {
  FileBytes r;
  r.opened = true;
  struct stat st;
  size_t want = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  std::string& out = r.bytes;
  out.resize(want + 1);  // one byte more, so a read that fills it tells the file has grown
  size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2 + 4096);
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.err = errno ? errno : EIO;
      break;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    // A short read that brings the size fstat gave is the end: a read of 0 would only say so.
    if (have == want && have < out.size()) break;
  }
  ::close(fd);
  out.resize(r.err ? 0 : have);
  return r;
}

std::string read_utf8(const std::string& p) {
  FileBytes r = read_whole(p);
  if (!r.opened) throw Error::io_errno(p, r.err);
  // A read that fails part way (a folder, a device error) is an error, never the text read so far.
  if (r.err) throw Error::io_errno(p, EIO);
  if (!text::valid_utf8(r.bytes)) throw Error::io(p, "stream did not contain valid UTF-8");
  return std::move(r.bytes);
}

}  // namespace norv::write
