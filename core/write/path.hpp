// Paths as the OS reads them, for the writers of this folder: split into names, joined again,
// folders made on the way. Lexical only; containment in the vault is the callers' check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norv::write::detail {

// A path split the way the OS reads it: repeated separators and "." components vanish.
struct SplitPath {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

SplitPath split(std::string_view p);
// The first `count` parts as a folder path ("/" first when absolute).
std::string join_dir(const SplitPath& sp, size_t count);
// A name a file can be written under: not "..", valid UTF-8.
bool plain_name(std::string_view name);
// Makes the folder and those above it; Error::Io carrying the folder.
void make_dirs(const std::string& dir);
std::string join(std::string_view dir, std::string_view name);

}  // namespace norv::write::detail
