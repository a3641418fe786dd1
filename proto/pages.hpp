// The content hash of one published blob.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "proto/hex.hpp"

namespace norv::proto::pages {

struct PageHash {
  std::array<uint8_t, 32> bytes{};
  std::string to_hex() const { return hex(bytes); }
  bool operator==(const PageHash&) const = default;
};

}  // namespace norv::proto::pages
