// Standard base64: the writer, the strict canonical reader and the lenient reader.
#include "core/text/base64.hpp"

namespace norv::text {

namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

int base64_digit(char c) { return value_of(c); }

std::string base64_encode(std::span<const uint8_t> b) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, padding
  // included.
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    // Shifts 18, 12, 6 and 0 take the four 6-bit values from the top down, so the bytes 4D 61 6E
    // come out as "TWFu".
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  size_t rest = b.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t(b[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<size_t> base64_decode_strict(std::string_view t, uint8_t* out) {
  if (t.size() % 4 != 0) return std::nullopt;
  size_t n = 0;
  for (size_t i = 0; i < t.size(); i += 4) {
    bool last = i + 4 == t.size();
    size_t pad = 0;
    // Padding is counted in the last group alone. An "=" anywhere else, as in "ab=c", reaches
    // value_of, which returns -1, and the whole text is refused.
    if (last) pad = t[i + 3] == '=' ? (t[i + 2] == '=' ? 2 : 1) : 0;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padded places count as zero digits, so v holds a full 24 bits in each group and the byte
      // shifts below stay the same.
      int d = k >= 4 - pad ? 0 : value_of(t[i + k]);
      if (d < 0) return std::nullopt;
      v = v << 6 | uint32_t(d);
    }
    // Non-canonical: bits that the padding drops must be zero.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
    // Groups are written as they are read, so a failure in a later group leaves the earlier bytes
    // in out.
    out[n++] = uint8_t(v >> 16);
    if (pad < 2) out[n++] = uint8_t(v >> 8);
    if (pad < 1) out[n++] = uint8_t(v);
    v = 0;
  }
  return n;
}

bool base64_decode_lenient(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int n = value_of(c);
    if (n < 0) return false;
    // At most 12 of these bits are still waiting to be written; older ones above them are cut off
    // by the mask or by the uint8_t cast below.
    acc = (acc << 6 | uint32_t(n)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For "TQ" the digits 19 and 16 make acc 1232 with 12 bits; 4 are left over, and 1232 >> 4
      // is 77, the letter "M".
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return true;
}

}  // namespace norv::text
