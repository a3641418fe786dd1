// Record fields from a buffered object.
#include "core/json/fields.hpp"

#include <algorithm>

namespace norv::json {

// Finds each member's name among the declared ones and marks it in given_ before handing its index
// to the callback; require then tests those marks, so it must run after read.
void Fields::read(const Content& object, const std::function<void(size_t, const Content&)>& on) {
  for (const auto& [key, value] : object.members) {
    auto it = std::find(names_.begin(), names_.end(), key);
    if (it == names_.end()) {
      if (unknown_ == Unknown::Skip) continue;
      throw JsonReadError("unknown field `" + key + "`, expected " + expected_names(names_));
    }
    size_t i = static_cast<size_t>(it - names_.begin());
    if (given_[i]) throw JsonReadError("duplicate field `" + key + "`");
    given_[i] = true;
    on(i, value);
  }
}

void Fields::require(const std::vector<size_t>& required) const {
  // Indices follow declared order, so sorting a copy reports the earliest missing field whatever
  // order the caller listed.
  std::vector<size_t> sorted = required;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i : sorted)
    if (!given_.at(i)) throw JsonReadError("missing field `" + std::string(names_[i]) + "`");
}

}  // namespace norv::json
