// Kept versions and the trash: a copy of a file's bytes kept under .norv/conflicts/ before they
// are replaced, and files moved into .norv/trash/ instead of deleted. Names that would collide
// take the first free numbered name.
#pragma once

#include <string>
#include <string_view>

namespace norv::write {

// Writes `bytes` as a kept version of `vault_path` under .norv/conflicts/<stamp>/ (the note's
// folders repeated below the stamp) and returns the vault path of the copy.
std::string keep_version(const std::string& root, std::string_view vault_path, std::string_view bytes);
// Moves the file into .norv/trash/<day>/ (by its name only) and returns its new absolute path.
std::string trash(const std::string& root, const std::string& abs_file);

}  // namespace norv::write
