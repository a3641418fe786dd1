// This device's identity for shared spaces: the X25519 secret that opens the space keys wrapped
// for this account (anonymous sealed boxes). The rest of the 64-byte secret is not used here.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/crypto/secret.hpp"

namespace norv::identity {

inline constexpr size_t secret_len = 64;
inline constexpr size_t master_len = 32;

class IdentityKeys {
 public:
  // Keeps bytes 0-31 as the X25519 secret; the caller wipes its own copy. Never fails.
  static IdentityKeys from_secret(std::span<const uint8_t, secret_len> secret);

  // Opens a wrapped space key to its 32-byte master key, which the caller's Secret wipes.
  // Invalid "wrapped space key" when it is not addressed to this identity, was altered, or does
  // not hold 32 bytes; the opened bytes are wiped on those paths too.
  crypto::Secret unwrap(std::span<const uint8_t> wrapped) const;

  const std::array<uint8_t, 32>& public_key() const { return public_; }

 private:
  IdentityKeys(crypto::Secret secret, const std::array<uint8_t, 32>& pub) : secret_(std::move(secret)), public_(pub) {}
  crypto::Secret secret_;
  std::array<uint8_t, 32> public_;
};

}  // namespace norv::identity
