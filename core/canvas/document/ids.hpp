// Element ids: the ids a board already uses, and fresh 16-hex-digit ids from the CSPRNG.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/canvas/document/json.hpp"

namespace norv::canvas::ids {

using IdSet = std::unordered_set<std::string>;

// Ids of the nodes, edges and ink strokes (objects with a string "id").
IdSet existing_ids(const CJson& board);
void collect_ids(const CJson* array, IdSet& out);

// A random id not in `used`; `used` is not changed.
std::string new_id(const IdSet& used);

namespace testing {
// Replaces the random source (nullptr restores the CSPRNG), so a test can force repeats.
void set_source(uint64_t (*source)());
}  // namespace testing

}  // namespace norv::canvas::ids
