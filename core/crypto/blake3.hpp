// BLAKE3 in portable C++: the plain hash, the keyed hash and key derivation, with output of any
// length. An incremental hasher plus one-shot helpers; it knows nothing of files or vaults, so the
// content hashes of notes and the sync engine's keyed digests share one implementation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norv::crypto {

inline constexpr size_t blake3_key_len = 32;
inline constexpr size_t blake3_out_len = 32;

using Blake3Key = std::array<uint8_t, blake3_key_len>;
using Blake3Digest = std::array<uint8_t, blake3_out_len>;

class Blake3 {
 public:
  // The plain (unkeyed) hash.
  Blake3();
  // The keyed hash (a MAC or PRF under a 32-byte key).
  explicit Blake3(std::span<const uint8_t, blake3_key_len> key);
  // Key derivation: the context string should be hard-coded, globally unique and
  // application-specific; the key material is then fed through update().
  static Blake3 derive_key(std::string_view context);

  Blake3& update(const void* data, size_t len);
  Blake3& update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }

  // Writes `len` bytes of output. Does not change the hasher: more input may follow and
  // finalize may be called again.
  void finalize(uint8_t* out, size_t len) const;
  Blake3Digest finalize() const;

  // Back to the state after construction (the key and mode are kept).
  void reset();

  // Chaining-value stack: one entry per level of a tree of up to 2^54 chunks.
  static constexpr size_t max_depth = 54;

 private:
  Blake3(const uint32_t key[8], uint8_t flags);

  struct Chunk {
    uint32_t cv[8];
    uint64_t counter;
    uint8_t buf[64];
    uint8_t buf_len;
    uint8_t blocks_compressed;
    uint8_t flags;
    size_t len() const { return 64 * size_t(blocks_compressed) + buf_len; }
  };

  void chunk_reset(uint64_t counter);
  void chunk_update(const uint8_t* in, size_t len);
  void push_chunk_cv(uint32_t cv[8], uint64_t total_chunks);

  uint32_t key_[8];
  uint8_t flags_;
  Chunk chunk_;
  uint8_t stack_len_ = 0;
  uint32_t stack_[max_depth][8];
};

// One-shot helpers.
Blake3Digest blake3(std::string_view bytes);

}  // namespace norv::crypto
