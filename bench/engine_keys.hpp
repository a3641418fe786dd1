// The fixed vault keys the sync benchmarks seal with.
#pragma once

#include <array>
#include <cstdint>

#include "core/crypto/secret.hpp"
#include "sync/engine/engine.hpp"

namespace norv::bench {

inline norv::crypto::VaultKeys keys() {
  std::array<uint8_t, 32> master;
  master.fill(7);
  auto s = norv::crypto::Secret::copy_of(master);
  return norv::crypto::VaultKeys::from_master(s.view<32>());
}

}  // namespace norv::bench
