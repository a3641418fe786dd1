// Whole-file reads: one read of the size fstat gives, then reads to the end. The one reader of
// whole files, for the vault's files and for the device-local records beside them.
#pragma once

#include <string>

namespace norv::write {

// The whole of the file at `abs_path`: one read of the size fstat gives, then reads to the end (a
// file can grow meanwhile). On failure `err` holds the errno and the bytes are empty; `opened`
// tells a failed read from a failed open.
struct FileBytes {
  std::string bytes;
  int err = 0;
  bool opened = false;
};
FileBytes read_whole(const std::string& abs_path);
// The same for a file opened already; the descriptor is closed.
FileBytes read_whole_fd(int fd);

// The whole file as text; Error::Io when it cannot be read or is not valid UTF-8.
std::string read_utf8(const std::string& abs_path);

}  // namespace norv::write
