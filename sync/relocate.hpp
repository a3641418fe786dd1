// Following a shared space whose mount moved in its registry: move its folder or file on disk
// when needed, rewrite the vault paths its state records, and record the new mount; or leave
// everything as it is and say why.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "sync/mounts.hpp"

namespace norv::sync::space {

struct Relocation {
  enum class Kind { Unchanged, Renamed, Moved, Blocked };
  Kind kind = Kind::Unchanged;
  std::string from;
  std::string reason;  // Blocked only
  bool operator==(const Relocation&) const = default;
};

// Throws sync::error::Error when the state cannot be read or saved or the move fails.
Relocation relocate(const std::string& root, const scope::Mounted& space);

struct Relocations {
  std::vector<std::pair<json::Uuid, Relocation>> relocations;
  std::vector<scope::Mount> held;
};

// Never fails: a space's error becomes its Blocked outcome with an empty `from`.
Relocations relocate_all(const scope::Mounts& mounts, const std::string& root);

}  // namespace norv::sync::space
