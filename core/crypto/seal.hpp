// Content ids, sealing and opening of blobs (AES-256-GCM), path hashes and sealed names. Sealed
// bytes are nonce (12) || ciphertext (n) || tag (16), with no header: which key opens them is
// known from context.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/blake3.hpp"
#include "core/crypto/keys.hpp"

namespace norv::crypto {

inline constexpr size_t nonce_len = 12;
inline constexpr size_t tag_len = 16;
inline constexpr size_t seal_overhead = nonce_len + tag_len;

using Bytes = std::vector<uint8_t>;

// The operating system gave no random bytes for a nonce; nothing was sealed. Not a user error:
// it ends the command as an internal error.
struct EntropyRefused : std::runtime_error {
  EntropyRefused() : std::runtime_error("the operating system refused to provide entropy") {}
};

// Keyed BLAKE3 of exactly the blob's bytes under the content key.
Blake3Digest content_id(KeyView content_key, std::span<const uint8_t> blob);

// A fresh nonce from the entropy source every call; throws EntropyRefused when there is none.
Bytes seal(KeyView key, std::span<const uint8_t> plaintext);
// Checks the tag before any plaintext is returned; Invalid "sealed blob" on failure.
Bytes open(KeyView key, std::span<const uint8_t> sealed);

// HMAC-SHA256 under the path key over the NFC form of the path.
Digest32 path_hash(const VaultKeys& keys, std::string_view path);
// seal under the name key over the NFC form of the path.
Bytes seal_name(const VaultKeys& keys, std::string_view path);
// open under the name key, then the checks of a vault path; the text comes back as it was
// sealed, not normalised. Invalid "sealed path" for a text that is no vault path.
std::string open_name(const VaultKeys& keys, std::span<const uint8_t> sealed);
// Why open_name refuses `path` once opened (its first failing check), or nothing: the rules a
// sender applies before it seals a name, so that no device sends what the others refuse.
std::optional<std::string_view> name_refusal(std::string_view path);

inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace norv::crypto
