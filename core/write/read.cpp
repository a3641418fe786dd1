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

FileBytes read_whole(const std::string& abs, FinalLink link) {
  int fd = ::open(abs.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link == FinalLink::Refuse ? O_NOFOLLOW : 0));
  if (fd < 0) {
    FileBytes r;
    r.err = errno ? errno : EIO;
    // O_NOFOLLOW's answer for a final link: what is there now is not the file the caller saw.
    if (link == FinalLink::Refuse && r.err == ELOOP) r.regular = false;
    return r;
  }
  return read_whole_fd(fd);
}

FileBytes read_whole_fd(int fd) {
  FileBytes r;
  r.opened = true;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    r.err = errno ? errno : EIO;
    ::close(fd);
    return r;
  }
  // A folder reads as it always did (the read fails with EISDIR); anything else that is not a
  // plain file is refused before a byte is read.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    r.regular = false;
    r.err = EINVAL;
    ::close(fd);
    return r;
  }
  size_t want = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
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

Error read_failure(const std::string& p, const FileBytes& r) {
  if (!r.regular) return Error::io(p, "not a regular file");
  // A read that fails part way (a device error) is an error, never the text read so far; a
  // folder is said to be one.
  return Error::io_errno(p, r.opened && r.err != EISDIR ? EIO : r.err);
}

std::string read_utf8_named(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error::io_errno(p, errno ? errno : EIO);
  FileBytes r;
  r.opened = true;
  std::string& out = r.bytes;
  for (;;) {
    const size_t have = out.size();
    out.resize(have + 64 * 1024);
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) {
      out.resize(have);
      continue;
    }
    if (n < 0) r.err = errno ? errno : EIO;
    out.resize(have + (n > 0 ? size_t(n) : 0));
    if (n <= 0) break;
  }
  ::close(fd);
  if (r.err) throw read_failure(p, r);
  if (!text::valid_utf8(r.bytes)) throw Error::io(p, "stream did not contain valid UTF-8");
  return std::move(r.bytes);
}

std::string read_utf8(const std::string& p) {
  FileBytes r = read_whole(p);
  if (r.err) throw read_failure(p, r);
  if (!text::valid_utf8(r.bytes)) throw Error::io(p, "stream did not contain valid UTF-8");
  return std::move(r.bytes);
}

}  // namespace norv::write
