// Lexical path pieces shared by the atomic writer, the trash and free names.
#include "core/write/path.hpp"

#include <filesystem>
#include <system_error>

#include "core/error.hpp"
#include "core/text/unicode.hpp"

namespace norv::write::detail {

// Cuts paths into parts and rebuilds folder paths from the first of them. Only make_dirs touches
// the disk. The parts are views into the caller's string, which must outlive them, and ".." stays
// among them.
SplitPath split(std::string_view p) {
  SplitPath out;
  out.absolute = !p.empty() && p[0] == '/';
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (!part.empty() && part != ".") out.parts.push_back(part);
    i = j + 1;
  }
  return out;
}

std::string join_dir(const SplitPath& sp, size_t count) {
  std::string dir = sp.absolute ? "/" : "";
  for (size_t k = 0; k < count; ++k) {
    // The root slash is already in place, so the first part adds none: "/a" does not become "//a".
    if (k) dir += '/';
    dir += sp.parts[k];
  }
  return dir;
}

bool plain_name(std::string_view name) { return name != ".." && text::valid_utf8(name); }

void make_dirs(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error::io(dir, ec);
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty folder gives the bare name, and "/" gains no second slash.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace norv::write::detail
