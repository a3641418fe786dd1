// Whole-file reads: one read of the size fstat gives, then reads to the end. The one reader of
// whole files, for the vault's files and for the device-local records beside them.
#pragma once

#include <string>

#include "core/error.hpp"

namespace norv::write {

// The whole of the file at `abs_path`: one read of the size fstat gives, then reads to the end (a
// file can grow meanwhile). On failure `err` holds the errno and the bytes are empty; `opened`
// tells a failed read from a failed open. The open never blocks (a FIFO) and only a regular file
// (or a folder, whose read fails as before) is read: a FIFO, a device or a socket is refused
// unread with `regular` false, so a node like /dev/zero can never be read without end.
struct FileBytes {
  std::string bytes;
  int err = 0;
  bool opened = false;
  bool regular = true;
};
// Whether a final symbolic link is followed: the index reads only what the walk saw as a file,
// so a link swapped in since then is refused, never read through.
enum class FinalLink { Follow, Refuse };
FileBytes read_whole(const std::string& abs_path, FinalLink link = FinalLink::Follow);
// The same for a file opened already (opened non-blocking where it may be a FIFO); the
// descriptor is closed.
FileBytes read_whole_fd(int fd);

// The error for a failed read_whole of `abs_path`: "not a regular file", the open's errno, or
// EIO for a read that failed part way.
Error read_failure(const std::string& abs_path, const FileBytes& r);

// The whole file as text; Error::Io when it cannot be read or is not valid UTF-8.
std::string read_utf8(const std::string& abs_path);
// The same for a file the user names on the command line (a token or a password file): any kind
// of file is read as it is, a pipe of the shell's `<(...)` included, the open waiting as asked.
std::string read_utf8_named(const std::string& path);

}  // namespace norv::write
