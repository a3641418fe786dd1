// The UUID's text: one writer, and one reader that says what it refused.
#include "core/uuid/uuid.hpp"

#include "core/text/hex.hpp"

namespace norv::uuid {

namespace {

[[noreturn]] void uuid_fail(const std::string& why) { throw UuidParseError("UUID parsing failed: " + why); }

}  // namespace

std::string Uuid::to_text() const {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    text::append_hex_lower(out, bytes[i]);
  }
  return out;
}

Uuid Uuid::parse(std::string_view t) {
  std::string_view body = t;
  // A wrapped form is recognised by its total length, 9 + 36 or 1 + 36 + 1, so 32 bare digits
  // inside braces are refused.
  if (t.size() == 45 && t.substr(0, 9) == "urn:uuid:") body = t.substr(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}') body = t.substr(1, 36);
  Uuid u;
  size_t digits = 0;
  if (body.size() == 32) {
    for (size_t i = 0; i < 32; ++i) {
      int n = text::hex_digit(body[i]);
      // Positions count from 1 within `body`, after any wrapper is removed.
      if (n < 0) uuid_fail("invalid character at position " + std::to_string(i + 1));
      // The first digit of a pair moves up as the second arrives: "a7" gives 0x0a, then 0xa7.
      u.bytes[i / 2] = uint8_t(u.bytes[i / 2] << 4 | n);
    }
    return u;
  }
  if (body.size() != 36) uuid_fail("invalid length: expected 32 or 36 characters, found " + std::to_string(t.size()));
  // These 32 digits and the 4 hyphens between groups make up the 36 characters checked above, so p
  // stays inside `body`.
  static constexpr size_t groups[5] = {8, 4, 4, 4, 12};
  size_t p = 0;
  for (int g = 0; g < 5; ++g) {
    for (size_t k = 0; k < groups[g]; ++k, ++p) {
      // A hyphen here means the group ended early; a missing one after a full group is reported
      // below as a wrong group count.
      if (body[p] == '-') uuid_fail("invalid group length in group " + std::to_string(g + 1));
      int n = text::hex_digit(body[p]);
      if (n < 0) uuid_fail("invalid character at position " + std::to_string(p + 1));
      u.bytes[digits / 2] = uint8_t(u.bytes[digits / 2] << 4 | n);
      ++digits;
    }
    if (g < 4) {
      if (body[p] != '-') uuid_fail("invalid group count: expected 5 groups");
      ++p;
    }
  }
  return u;
}

std::optional<Uuid> try_parse(std::string_view text) {
  try {
    return Uuid::parse(text);
  } catch (const UuidParseError&) {
    return std::nullopt;
  }
}

size_t Hash::operator()(const Uuid& u) const noexcept {
  uint64_t a = 0, b = 0;
  for (int i = 0; i < 8; ++i) a = a << 8 | u[i];
  for (int i = 8; i < 16; ++i) b = b << 8 | u[i];
  // Multiplying one half keeps the two from cancelling: with a plain XOR, any UUID whose halves
  // are equal would hash to 0, and swapping the halves would change nothing.
  return size_t(a ^ (b * 0x9e3779b97f4a7c15ull));
}

}  // namespace norv::uuid
