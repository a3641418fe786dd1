// Hexadecimal digits both ways, and percent-encoding.
#include "core/text/hex.hpp"

#include "core/text/unicode.hpp"

namespace norv::text {

namespace {
constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

// Both cases share this loop; digits must point to at least 16 characters, since each nibble
// indexes it directly.
std::string encode(std::span<const uint8_t> bytes, const char* digits) {
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}
}  // namespace

bool is_lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int radix_digit(char c, int radix) {
  int d = hex_digit(c);
  // The -1 for a non-digit is below every valid radix and so passes through unchanged; "9" with
  // radix 8 is a hex digit but too large, and becomes -1.
  return d < radix ? d : -1;
}

char lower_hex_digit(unsigned nibble) { return lower_digits[nibble & 15]; }

std::string hex_lower(std::span<const uint8_t> bytes) { return encode(bytes, lower_digits); }
std::string hex_upper(std::span<const uint8_t> bytes) { return encode(bytes, upper_digits); }

void append_hex_lower(std::string& out, uint8_t byte) {
  out += lower_digits[byte >> 4];
  out += lower_digits[byte & 15];
}

void append_hex_upper(std::string& out, uint8_t byte) {
  out += upper_digits[byte >> 4];
  out += upper_digits[byte & 15];
}

bool hex_decode_exact(std::string_view text, std::span<uint8_t> out) {
  // This check also keeps the indexing below within text. An empty text with an empty out
  // succeeds.
  if (text.size() != 2 * out.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

std::optional<std::vector<uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  // Bytes written before a bad digit are dropped together with the local vector.
  if (!hex_decode_exact(text, out)) return std::nullopt;
  return out;
}

std::optional<uint32_t> hex_value(std::string_view digits) {
  // Eight digits fill the 32 bits exactly; a ninth would push the first one out. Leading zeros
  // count towards the limit.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : digits) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    // "e9" goes from 14 to 14 * 16 + 9 = 233.
    v = v << 4 | uint32_t(d);
  }
  return v;
}

std::string percent_encode(std::string_view s, std::string_view also_keep) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that bytes from 0x80 up fall outside the ASCII ranges below whether or not char
    // is signed.
    auto c = static_cast<unsigned char>(ch);
    // "%" itself is escaped to "%25" unless also_keep names it, which is what keeps literal
    // percent signs distinct from escapes.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || also_keep.find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      append_hex_upper(out, c);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(s.size());
  bool decoded = false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the "%", so a cut-off "%4" at the end is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi << 4 | lo);
        decoded = true;
        // Together with the loop's own step this passes the whole escape. Decoded bytes are not
        // read again: "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  // Checked on the finished text, because one character may span several escapes, as in "%C3%A9".
  // Unescaped bytes are checked too, so a raw NUL in s also gives nullopt.
  if (!decoded || out.find('\0') != std::string::npos || !valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace norv::text
