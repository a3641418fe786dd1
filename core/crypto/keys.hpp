// Vault keys: the password and salt give a master key (Argon2id), the master key gives the four
// sub-keys (HKDF-SHA256). Nothing here is written to disk; every buffer that held key material
// or the normalised password is wiped on every path.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/crypto/secret.hpp"

namespace norv::crypto {

inline constexpr size_t salt_len = 16;
inline constexpr size_t key_len = 32;
using Salt = std::array<uint8_t, salt_len>;
using Digest32 = std::array<uint8_t, 32>;

// The four sub-keys of a vault or of one key epoch of a shared space, in one owned buffer of 128
// bytes (content, path, name, id). Move-only; zeroed when dropped.
class VaultKeys {
 public:
  // HKDF-SHA256 without salt over the master key, one expand block per label. Never fails.
  static VaultKeys from_master(KeyView master);

  KeyView content() const { return bytes_.view<key_len>(0); }
  KeyView path() const { return bytes_.view<key_len>(key_len); }
  KeyView name() const { return bytes_.view<key_len>(2 * key_len); }
  KeyView id() const { return bytes_.view<key_len>(3 * key_len); }

  // Another owner of the same bytes, for one more engine over the same scope: keys derived once
  // serve every engine of a run without the master key being kept.
  VaultKeys copy() const { return VaultKeys(Secret::copy_of(bytes_.bytes())); }

  // SHA-256 of the id key: the one value derived from the keys that leaves the device.
  Digest32 key_hash() const;

 private:
  explicit VaultKeys(Secret bytes) : bytes_(std::move(bytes)) {}
  Secret bytes_;
};

// The password-hashing step alone: Argon2id (version 0x13, 64 MiB, 3 passes, 4 lanes, 32 bytes)
// over the NFC form of `password` and the raw salt. Fails with Invalid "password" only for a
// password too long for the hash.
Secret master_key(std::string_view password, const Salt& salt);

// master_key, then VaultKeys::from_master; the master key is wiped before returning.
VaultKeys derive(std::string_view password, const Salt& salt);

// The primitives the keys are built from, for known-answer tests and their few other users.
Digest32 sha256(std::span<const uint8_t> bytes);
Digest32 hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> message);
namespace hkdf {
// The pseudo-random key of HKDF-SHA256 extract with no salt (an HMAC key of 32 zero bytes).
Secret extract(std::span<const uint8_t> input_key);
// The first expand block T(1) = HMAC-SHA256(prk, info || 0x01): 32 bytes of output.
Secret expand_first(KeyView prk, std::string_view info);
}  // namespace hkdf

}  // namespace norv::crypto
