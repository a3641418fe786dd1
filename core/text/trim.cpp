// Trimming by the Unicode White_Space property.
#include "core/text/trim.hpp"

#include <cstdint>

#include "core/text/unicode.hpp"

namespace norv::text {

namespace {

bool is_ws(uint32_t c) { return is_white_space(c); }

// Decodes the character starting at s[i]; returns its length, 0 when not well-formed.
size_t decode(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { cp = c; return 1; }
  size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (!len || i + len > s.size()) return 0;
  // Shifting 0x7F by the length keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F
  // for three, 0x07 for four. E3 80 80 starts as 3 and becomes U+3000 after two rounds of six
  // bits.
  cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  return len;
}

}  // namespace

size_t ws_prefix_len(std::string_view s) {
  if (s.empty()) return 0;
  uint32_t cp;
  size_t n = decode(s, 0, cp);
  // A sequence that does not decode gives 0, as a character that is not white space does, so
  // trimming stops there.
  return n && is_ws(cp) ? n : 0;
}

std::string_view trim_start_unicode_ws(std::string_view s) {
  while (size_t n = ws_prefix_len(s)) s.remove_prefix(n);
  return s;
}

std::string_view trim_end_unicode_ws(std::string_view s) {
  while (!s.empty()) {
    // Step back to the start of the last character.
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
    uint32_t cp;
    size_t n = decode(s, i, cp);
    // The character must end exactly where the text does, so a cut sequence stays in the result.
    // For "a" followed by C2 A0, i stops at C2 and n is 2: both bytes go together.
    if (n != s.size() - i || !is_ws(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string_view trim_unicode_ws(std::string_view s) { return trim_end_unicode_ws(trim_start_unicode_ws(s)); }

std::string_view trim_ascii_ws(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace norv::text
