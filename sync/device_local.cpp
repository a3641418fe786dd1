// Which vault paths belong to this device alone: the sync folder and the index database with its
// companions.
#include "sync/device_local.hpp"

namespace norv::sync {

namespace {
bool at_or_below(std::string_view p, std::string_view dir) {
  return p == dir || (p.size() > dir.size() && p.starts_with(dir) && p[dir.size()] == '/');
}
}  // namespace

bool is_device_local(std::string_view p) {
  if (at_or_below(p, ".norv/sync") || at_or_below(p, ".norv/locks")) return true;
  // The database, its -wal, -shm and -journal files, and copies of a damaged one set aside.
  return p.starts_with(".norv/cache.sqlite3");
}

}  // namespace norv::sync
