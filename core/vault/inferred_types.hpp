// The vault handle's cache of property kinds that table queries inferred from the index, kept
// for one index generation. The vault owns it; the query planner fills and reads it.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/types/prop_type.hpp"

namespace norv::vault {

// Inferred property kinds shared by every plan of one vault, valid for one index generation.
struct InferredTypes {
  std::shared_mutex lock;
  uint64_t generation = 0;
  std::unordered_map<std::string, types::PropType> kinds;
};

}  // namespace norv::vault
