// Kept versions (written atomically, stamped by the clock) and the trash (a rename into the
// day's folder).
#include "core/write/trash.hpp"

#include <stdio.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/platform/clock.hpp"
#include "core/time/stamp.hpp"
#include "core/write/atomic.hpp"
#include "core/write/names.hpp"
#include "core/write/path.hpp"

namespace norv::write {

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
  detail::make_dirs(dir);
  std::string name = free_name(dir, segs.back());
  write_atomic(detail::join(dir, name), bytes);
  return rel + name;
}

std::string trash(const std::string& root, const std::string& file) {
  const std::string dir = detail::join(root, ".norv/trash/" + time::trash_day(platform::clock::now()));
  detail::make_dirs(dir);
  detail::SplitPath sp = detail::split(file);
  if (sp.parts.empty() || !detail::plain_name(sp.parts.back()))
    throw Error::invalid("path", fmt::format("{} has no file name", error::display_path(file)));
  std::string to = detail::join(dir, free_name(dir, sp.parts.back()));
  if (::rename(file.c_str(), to.c_str()) != 0) throw Error::io_errno(file, errno);
  return to;
}

}  // namespace norv::write
