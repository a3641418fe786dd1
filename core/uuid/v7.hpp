// UUID version 7: 48 bits of Unix milliseconds, then random bits from the system CSPRNG.
// Used for the vault id, the per-path ids of the index and the sync state's ids.
#pragma once

#include <cstdint>

#include "core/uuid/uuid.hpp"

namespace norv::uuid {

// A new UUID v7 for the current time.
Uuid v7();
// The same for a given time, for reproducible timestamps in tests.
Uuid v7_at(uint64_t unix_ms);

}  // namespace norv::uuid
