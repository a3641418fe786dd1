// The content hash of one published blob.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/text/hex.hpp"

namespace norv::proto::pages {

struct PageHash {
  std::array<uint8_t, 32> bytes{};
  std::string to_hex() const { return text::hex_lower(bytes); }
  bool operator==(const PageHash&) const = default;
};

}  // namespace norv::proto::pages
