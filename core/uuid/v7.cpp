// UUID version 7 generation.
#include "core/uuid/v7.hpp"

#include <sodium.h>

#include <chrono>
#include <cstdlib>

#include "core/platform/clock.hpp"

namespace norv::uuid {

Uuid v7_at(uint64_t unix_ms) {
  // sodium_init is idempotent and thread-safe; it sets up the system random source.
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
  Uuid u;
  auto& b = u.bytes;
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(unix_ms >> (8 * (5 - i)));
  randombytes_buf(b.data() + 6, 10);
  b[6] = static_cast<uint8_t>(0x70 | (b[6] & 0x0f));  // version 7
  b[8] = static_cast<uint8_t>(0x80 | (b[8] & 0x3f));  // RFC 4122 variant
  return u;
}

Uuid v7() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                platform::clock::now().time_since_epoch())
                .count();
  return v7_at(static_cast<uint64_t>(ms < 0 ? 0 : ms));
}

}  // namespace norv::uuid
