// An array written element by element: the one loop the record writers with a list share.
#pragma once

#include "core/json/write.hpp"

namespace norv::json {

// One element per item, each written by `one(w, item)`.
template <class Items, class F>
void array_of(PrettyWriter& w, const Items& items, F one) {
  w.begin_array();
  for (const auto& item : items) {
    w.begin_item();
    one(w, item);
  }
  w.end_array();
}

}  // namespace norv::json
