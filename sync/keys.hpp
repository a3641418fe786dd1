// What the sync engine is generic over: the keys of its scope. The personal vault has one set
// (VaultCrypto); a shared space has one per key epoch (EpochKeys) and seals under the current.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "core/crypto/keys.hpp"
#include "core/crypto/seal.hpp"
#include "proto/cas.hpp"
#include "sync/error.hpp"

namespace norv::sync {

using crypto::Bytes;
using crypto::VaultKeys;
using proto::cas::Cid;

class Crypto {
 public:
  virtual ~Crypto() = default;
  virtual Cid content_id(std::span<const uint8_t> blob) const = 0;
  virtual Bytes seal(std::span<const uint8_t> blob) const = 0;
  virtual crypto::Digest32 key_hash() const = 0;
  // The plaintext of a sealed blob that must have content id `expected`; throws
  // sync::error::Error (Core for a blob that does not open, BlobMismatch, MissingEpoch).
  virtual Bytes open_blob(const Cid& expected, std::span<const uint8_t> sealed) const = 0;
};

// The vault's keys from its password. The password is released (wiped) as soon as they are
// derived, and the master key before that; on a failure too.
VaultKeys keys_from_password(crypto::Secret password, const crypto::Salt& salt);

// The content id of a blob under one set of keys.
Cid content_id(const VaultKeys& keys, std::span<const uint8_t> blob);

class VaultCrypto final : public Crypto {
 public:
  explicit VaultCrypto(VaultKeys keys) : keys_(std::move(keys)) {}
  const VaultKeys& keys() const { return keys_; }

  Cid content_id(std::span<const uint8_t> blob) const override;
  Bytes seal(std::span<const uint8_t> blob) const override;
  crypto::Digest32 key_hash() const override;
  Bytes open_blob(const Cid& expected, std::span<const uint8_t> sealed) const override;

 private:
  VaultKeys keys_;
};

class EpochKeys final : public Crypto {
 public:
  // MissingEpoch with `current` unless the map holds it; the map's keys are dropped (and so
  // wiped) on that path too.
  static EpochKeys make(uint32_t current, std::map<uint32_t, VaultKeys> keys);

  uint32_t current() const { return current_; }
  const VaultKeys& current_keys() const { return keys_.at(current_); }
  // The keys of one epoch; MissingEpoch with that epoch when it is not held.
  const VaultKeys& keys_for(uint32_t epoch) const;
  const std::map<uint32_t, VaultKeys>& all() const { return keys_; }

  Cid content_id(std::span<const uint8_t> blob) const override;
  Bytes seal(std::span<const uint8_t> blob) const override;
  crypto::Digest32 key_hash() const override;
  // Tries the current epoch, then the others newest first; the first that opens decides.
  Bytes open_blob(const Cid& expected, std::span<const uint8_t> sealed) const override;

 private:
  EpochKeys(uint32_t current, std::map<uint32_t, VaultKeys> keys) : current_(current), keys_(std::move(keys)) {}
  uint32_t current_;
  std::map<uint32_t, VaultKeys> keys_;
};

}  // namespace norv::sync
