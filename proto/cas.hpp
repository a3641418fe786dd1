// The content id of one blob: 32 bytes, compared and hashed over all of them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norv::proto {

// A text that does not read as the value asked for; its message is the reader's error text.
struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace cas {

struct Cid {
  std::array<uint8_t, 32> bytes{};

  Cid() = default;
  explicit Cid(const std::array<uint8_t, 32>& b) : bytes(b) {}

  // 64 hex characters of either case; ValueError "expected 64 hex characters, got {}" (length
  // in bytes) or "expected hex".
  static Cid from_hex(std::string_view text);
  // 64 lower-case hex characters.
  std::string to_hex() const;
  // "cid:" and the first 4 bytes in lower-case hex; for messages and diagnostics only.
  std::string short_form() const;

  auto operator<=>(const Cid&) const = default;
  bool operator==(const Cid&) const = default;
};

}  // namespace cas
}  // namespace norv::proto

template <>
struct std::hash<norv::proto::cas::Cid> {
  size_t operator()(const norv::proto::cas::Cid& c) const noexcept {
    // Content ids are uniform; folding all 32 bytes keeps every byte in the hash.
    uint64_t w[4];
    std::memcpy(w, c.bytes.data(), sizeof w);
    return size_t(w[0] ^ (w[1] * 0x9e3779b97f4a7c15ull) ^ (w[2] * 0xc2b2ae3d27d4eb4full) ^ (w[3] * 0x165667b19e3779f9ull));
  }
};
