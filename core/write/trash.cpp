// Kept versions (written atomically, stamped by the clock) and the trash (a rename into the
// day's folder).
#include "core/write/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/fs.hpp"
#include "core/time/stamp.hpp"
#include "core/write/atomic.hpp"
#include "core/write/names.hpp"
#include "core/write/path.hpp"
#include "core/write/within.hpp"

namespace norv::write {

namespace {

// The first name from the n-th candidate of the collision rule on (1: `name` itself) that
// nothing holds in the held folder; `n` is left at its number.
std::string free_name_at(int dir, std::string_view name, uint64_t& n) {
  for (;; ++n) {
    std::string candidate = n < 2 ? std::string(name) : numbered_name(name, n);
    struct stat st;
    if (::fstatat(dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return candidate;
  }
}

}  // namespace

std::string keep_version(const std::string& root, std::string_view vault_path, std::string_view bytes) {
  const std::string stamp = time::version_stamp(platform::clock::now());
  std::vector<std::string_view> segs;
  for (std::string_view part : detail::split(vault_path).parts) segs.push_back(part);
  if (segs.empty())
    throw Error::invalid("path", fmt::format("{} has no file name", error::display_path(vault_path)));
  std::string rel = ".norv/conflicts/" + stamp + "/";
  for (size_t i = 0; i + 1 < segs.size(); ++i) {
    rel += segs[i];
    rel += '/';
  }
  std::string dir = detail::join(root, rel);
  dir.pop_back();
  const Folder held = open_folder_within(dir, true);
  // A copy another writer kept under the same name meanwhile is never replaced.
  for (uint64_t n = 1;; ++n) {
    std::string name = free_name_at(held.fd(), segs.back(), n);
    try {
      write_atomic_new(detail::join(dir, name), bytes);
      return rel + name;
    } catch (const Error& e) {
      if (e.kind() != error::Kind::AlreadyExists) throw;
    }
  }
}

std::string trash(const std::string& root, const std::string& file) {
  const std::string dir = detail::join(root, ".norv/trash/" + time::trash_day(platform::clock::now()));
  const Folder day = open_folder_within(dir, true);
  const Entry from = entry_within(file, false);
  // Never over a file trashed under the same name meanwhile.
  for (uint64_t n = 1;; ++n) {
    const std::string name = free_name_at(day.fd(), from.name, n);
    const int e = platform::fs::rename_at(from.dir.fd(), from.name, day.fd(), name, false);
    if (e == 0) return detail::join(dir, name);
    if (e != EEXIST) throw Error::io_errno(file, e);
  }
}

}  // namespace norv::write
