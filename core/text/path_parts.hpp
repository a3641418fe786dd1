// The parts of a "/"-separated path taken as plain text: no disk, no checks, no normalising.
#pragma once

#include <string>
#include <string_view>

namespace norv::text {

// What follows the last "/": the whole path when it has none.
inline std::string_view last_segment(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What comes before the last "/": empty when there is none.
inline std::string folder_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace norv::text
