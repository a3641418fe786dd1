/*
 * Writes bytes as hex text through the crypto encoder, and reads one digit of either case, -1 for
 * others.
 */
#include "proto/hex.hpp"

#include "core/crypto/blake3.hpp"

namespace norv::proto {

std::string hex(std::span<const uint8_t> bytes) { return crypto::to_hex(bytes); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace norv::proto
