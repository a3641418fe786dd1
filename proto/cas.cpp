#include "proto/cas.hpp"

#include "proto/hex.hpp"

namespace norv::proto::cas {

namespace {
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Cid Cid::from_hex(std::string_view t) {
  if (t.size() != 64) throw ValueError("expected 64 hex characters, got " + std::to_string(t.size()));
  Cid c;
  for (size_t i = 0; i < 32; ++i) {
    int hi = nibble(t[2 * i]), lo = nibble(t[2 * i + 1]);
    if (hi < 0 || lo < 0) throw ValueError("expected hex");
    c.bytes[i] = uint8_t(hi << 4 | lo);
  }
  return c;
}

std::string Cid::to_hex() const { return hex(bytes); }

std::string Cid::short_form() const { return "cid:" + hex(std::span(bytes).first<4>()); }

}  // namespace norv::proto::cas
