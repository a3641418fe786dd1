// Content ids read from hex.
#include "proto/cas.hpp"

#include "core/text/hex.hpp"

namespace norv::proto::cas {

Cid Cid::from_hex(std::string_view t) {
  // Tested before decoding, so a wrong length is reported even when the characters are wrong too.
  if (t.size() != 64) throw ValueError("expected 64 hex characters, got " + std::to_string(t.size()));
  Cid c;
  if (!text::hex_decode_exact(t, c.bytes)) throw ValueError("expected hex");
  return c;
}

std::string Cid::to_hex() const { return text::hex_lower(bytes); }

// Four bytes give 8 digits, so different ids can share one short form.
std::string Cid::short_form() const { return "cid:" + text::hex_lower(std::span(bytes).first<4>()); }

}  // namespace norv::proto::cas
