// A machine's own files under `.norv/` (see own.hpp).
#include "core/vault/own.hpp"

#include "core/error.hpp"
#include "core/write/atomic.hpp"
#include "core/write/within.hpp"

namespace norv::vault::own {

namespace {

void require_own(const std::string& abs) {
  // "/.norv/" is 7 characters long and at least one more must follow: "/v/.norv/" (found at 2,
  // size 9) is refused, "/v/.norv/a" (size 10) passes.
  for (size_t at = abs.find("/.norv/"); at != std::string::npos; at = abs.find("/.norv/", at + 1))
    if (abs.size() > at + 7) return;
  throw Error::invalid(abs, "not a file under the vault's .norv folder");
}

}  // namespace

std::string write(const std::string& abs, std::string_view bytes) {
  require_own(abs);
  return write::write_atomic(abs, bytes);
}

void write_unhashed(const std::string& abs, std::string_view bytes) {
  require_own(abs);
  write::replace_durably(abs, bytes);
}

// Two ways to fail: a path outside `.norv/` throws, while a failed rename comes back as the errno
// value.
int rename(const std::string& abs_from, const std::string& abs_to, bool replace) {
  require_own(abs_from);
  // Both ends are checked before the rename, so a refused target leaves the source where it was.
  require_own(abs_to);
  return write::rename_within(abs_from, abs_to, replace);
}

int remove(const std::string& abs) {
  require_own(abs);
  return write::remove_within(abs);
}

}  // namespace norv::vault::own
