// HTML components of the design folder: one .html file per component, each naming the custom
// element it defines and the slots it accepts. Read only; the index is not used.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/design/design.hpp"

namespace norv::design {

struct Component {
  std::string tag;
  std::string file;
  std::vector<std::string> slots;  // "" is the default slot
  uint64_t bytes = 0;
};

// The components folder's vault path and absolute path; NotInVault when it is a link out of
// the vault.
std::pair<std::string, std::string> components_folder(const Vault& vault);
// Sorted by tag, then file; Error::Io on a folder or file that cannot be read.
std::vector<Component> scan_components(const Vault& vault, const std::string& abs_folder);
// The tag of a component file's text, or none (the caller takes the file name then).
std::string tag_of(std::string_view text);
std::vector<std::string> slots_of(std::string_view text);

}  // namespace norv::design
