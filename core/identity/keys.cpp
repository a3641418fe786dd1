// This device's identity keys, and opening a space key wrapped for them.
#include "core/identity/keys.hpp"

#include <sodium.h>

#include "core/error.hpp"

namespace norv::identity {

// Builds an X25519 key pair from the first 32 bytes of the identity secret and opens sealed boxes
// with it; the public half is derived once here, because `unwrap` needs both halves.
IdentityKeys IdentityKeys::from_secret(std::span<const uint8_t, secret_len> secret) {
  // The static initialiser runs once, even when threads race to make the first call.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  crypto::Secret sk = crypto::Secret::copy_of(secret.first<crypto_box_SECRETKEYBYTES>());
  std::array<uint8_t, 32> pub{};
  crypto_scalarmult_base(pub.data(), sk.data());
  return IdentityKeys(std::move(sk), pub);
}

crypto::Secret IdentityKeys::unwrap(std::span<const uint8_t> wrapped) const {
  // Must come before the subtraction below, which is unsigned and would wrap to a huge size.
  if (wrapped.size() < crypto_box_SEALBYTES)
    throw Error::invalid("wrapped space key", "it is not addressed to this identity, or was altered");
  crypto::Secret plain(wrapped.size() - crypto_box_SEALBYTES);
  if (crypto_box_seal_open(plain.data(), wrapped.data(), wrapped.size(), public_.data(), secret_.data()) != 0)
    throw Error::invalid("wrapped space key", "it is not addressed to this identity, or was altered");
  if (plain.size() != master_len)
    throw Error::invalid("wrapped space key",
                         "opened to " + std::to_string(plain.size()) + " bytes, not " + std::to_string(master_len));
  return plain;
}

}  // namespace norv::identity
