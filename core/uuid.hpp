// UUID version 7: 48 bits of Unix milliseconds, then random bits from the system CSPRNG.
// Used for the vault id and the per-path ids of the index.
#pragma once

#include <cstdint>
#include <string>

namespace norv::uuid {

// Hyphenated lower-case text (36 characters) of a new UUID v7 for the current time.
std::string v7();
// The same for a given time, for reproducible timestamps in tests.
std::string v7_at(uint64_t unix_ms);

}  // namespace norv::uuid
