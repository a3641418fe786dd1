// The keys of a sync scope: a key set derived from the password, and content ids, sealing and opening
// of blobs under the personal vault's one set or a shared space's keys per epoch.
#include "sync/keys.hpp"

namespace norv::sync {

VaultKeys keys_from_password(crypto::Secret password, const crypto::Salt& salt) {
  // `password` is this function's own: it goes when the function returns or throws.
  crypto::Secret master = crypto::master_key(password.text(), salt);
  password = crypto::Secret();
  return VaultKeys::from_master(master.view<crypto::key_len>());
}

Cid content_id(const VaultKeys& keys, std::span<const uint8_t> blob) {
  return Cid(crypto::content_id(keys.content(), blob));
}

namespace {

// The plaintext when `keys` open the blob (a mismatching id then fails), nullopt when they do
// not; `first` keeps the first opening error.
std::optional<Bytes> try_open(const VaultKeys& keys, const Cid& expected, std::span<const uint8_t> sealed,
                              std::optional<norv::error::Error>& first) {
  Bytes plain;
  try {
    plain = crypto::open(keys.content(), sealed);
  } catch (const norv::error::Error& e) {
    if (!first) first = e;
    return std::nullopt;
  }
  if (content_id(keys, plain) != expected) throw error::Error::blob_mismatch(expected);
  return plain;
}

}  // namespace

Cid VaultCrypto::content_id(std::span<const uint8_t> blob) const { return sync::content_id(keys_, blob); }
Bytes VaultCrypto::seal(std::span<const uint8_t> blob) const { return crypto::seal(keys_.content(), blob); }
crypto::Digest32 VaultCrypto::key_hash() const { return keys_.key_hash(); }

Bytes VaultCrypto::open_blob(const Cid& expected, std::span<const uint8_t> sealed) const {
  std::optional<norv::error::Error> first;
  if (auto plain = try_open(keys_, expected, sealed, first)) return std::move(*plain);
  throw error::Error(*first);
}

EpochKeys EpochKeys::make(uint32_t current, std::map<uint32_t, VaultKeys> keys) {
  if (!keys.contains(current)) throw error::Error::missing_epoch(current);
  return EpochKeys(current, std::move(keys));
}

const VaultKeys& EpochKeys::keys_for(uint32_t epoch) const {
  auto it = keys_.find(epoch);
  if (it == keys_.end()) throw error::Error::missing_epoch(epoch);
  return it->second;
}

Cid EpochKeys::content_id(std::span<const uint8_t> blob) const { return sync::content_id(current_keys(), blob); }
Bytes EpochKeys::seal(std::span<const uint8_t> blob) const { return crypto::seal(current_keys().content(), blob); }
crypto::Digest32 EpochKeys::key_hash() const { return current_keys().key_hash(); }

Bytes EpochKeys::open_blob(const Cid& expected, std::span<const uint8_t> sealed) const {
  std::optional<norv::error::Error> first;
  if (auto plain = try_open(current_keys(), expected, sealed, first)) return std::move(*plain);
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
    if (it->first == current_) continue;
    if (auto plain = try_open(it->second, expected, sealed, first)) return std::move(*plain);
  }
  // Every epoch from 0 to the current is held exactly when the map's keys up to the current
  // number current + 1.
  size_t held_up_to_current = 0;
  for (const auto& [epoch, _] : keys_)
    if (epoch <= current_) ++held_up_to_current;
  if (held_up_to_current == size_t(current_) + 1) throw error::Error(*first);
  throw error::Error::missing_epoch(std::nullopt);
}

}  // namespace norv::sync
