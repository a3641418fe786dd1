// UUID version 7 generation.
#include "core/uuid.hpp"

#include <sodium.h>

#include <chrono>
#include <cstdlib>

#include "core/platform/clock.hpp"
#include "core/text/hex.hpp"

namespace norv::uuid {

std::string v7_at(uint64_t unix_ms) {
  // sodium_init is idempotent and thread-safe; it sets up the system random source.
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
  unsigned char b[16];
  // The high byte goes first, so ids of later milliseconds sort later: 0x0123456789ab becomes 01
  // 23 45 67 89 ab. Bits above the low 48 are dropped.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(unix_ms >> (8 * (5 - i)));
  // Fills bytes 6 to 15, so it must come before the two masks, which overwrite the top bits of
  // bytes 6 and 8.
  randombytes_buf(b + 6, 10);
  b[6] = static_cast<unsigned char>(0x70 | (b[6] & 0x0f));  // version 7
  b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3f));  // RFC 4122 variant
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    text::append_hex_lower(s, b[i]);
  }
  return s;
}

std::string v7() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                platform::clock::now().time_since_epoch())
                .count();
  // A clock before 1970 counts as 0, since the cast would turn a negative count into a huge one.
  return v7_at(static_cast<uint64_t>(ms < 0 ? 0 : ms));
}

}  // namespace norv::uuid
