// Changes of vault entries that are no note's (see entries.hpp).
#include "core/vault/entries.hpp"

#include "core/write/within.hpp"

namespace norv::vault {

int rename_entry(const std::string& abs_from, const std::string& abs_to, bool replace) {
  return write::rename_within(abs_from, abs_to, replace);
}

int remove_entry(const std::string& abs) { return write::remove_within(abs); }

}  // namespace norv::vault
