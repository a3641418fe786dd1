#include "proto/cas.hpp"

#include "proto/hex.hpp"

namespace norv::proto::cas {

Cid Cid::from_hex(std::string_view t) {
  if (t.size() != 64) throw ValueError("expected 64 hex characters, got " + std::to_string(t.size()));
  Cid c;
  for (size_t i = 0; i < 32; ++i) {
    int hi = hex_digit(t[2 * i]), lo = hex_digit(t[2 * i + 1]);
    if (hi < 0 || lo < 0) throw ValueError("expected hex");
    c.bytes[i] = uint8_t(hi << 4 | lo);
  }
  return c;
}

std::string Cid::to_hex() const { return hex(bytes); }

std::string Cid::short_form() const { return "cid:" + hex(std::span(bytes).first<4>()); }

}  // namespace norv::proto::cas
