// The collision rule's numbered names, and the first of them free in a folder.
#include "core/write/names.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/write/path.hpp"

namespace norv::write {

// Puts the number before the last dot (a.tar.gz gives a.tar-2.gz) and probes one candidate after
// another with stat, taking the first for which it fails.
std::string numbered_name(std::string_view name, uint64_t n) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return fmt::format("{}-{}", name, n);
  if (dot + 1 == name.size()) return fmt::format("{}-{}", name.substr(0, dot), n);
  return fmt::format("{}-{}.{}", name.substr(0, dot), n, name.substr(dot + 1));
}

std::string free_name(const std::string& dir, std::string_view name) {
  auto taken = [&](const std::string& candidate) {
    struct stat st;
    return ::stat(detail::join(dir, candidate).c_str(), &st) == 0;
  };
  std::string candidate(name);
  // Each number goes on the original name, so when a-2.md is taken the next try is a-3.md, not
  // a-2-3.md.
  for (uint64_t n = 2; taken(candidate); ++n) candidate = numbered_name(name, n);
  return candidate;
}

}  // namespace norv::write
