// The outcome of reconciling one file that changed both here and elsewhere since the last
// version both sides agree on.
#pragma once

#include <string>
#include <variant>

namespace norv::types {

struct KeepOurs {
  bool operator==(const KeepOurs&) const = default;
};
struct TakeTheirs {
  std::string bytes;
  bool operator==(const TakeTheirs&) const = default;
};
struct Merged {
  std::string bytes;
  bool operator==(const Merged&) const = default;
};
struct Conflict {
  std::string ours, theirs;
  std::string marked;  // the text to leave in place
  bool operator==(const Conflict&) const = default;
};

using Reconciled = std::variant<KeepOurs, TakeTheirs, Merged, Conflict>;

}  // namespace norv::types
