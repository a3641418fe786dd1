// The parts of a "/"-separated path taken as plain text: no disk, no checks, no normalising.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv::text {

// What follows the last "/": the whole path when it has none.
inline std::string_view last_segment(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Every piece between "/"s, empty ones kept: "a//b/" gives "a", "", "b" and "".
inline std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (true) {
    size_t slash = path.find('/', from);
    out.push_back(path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) return out;
    from = slash + 1;
  }
}

// What comes before the last "/": empty when there is none.
inline std::string folder_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace norv::text
