// The ink point codec: points as base64 of zigzag varint deltas, with optional pressure bytes.
#include "core/canvas/document/ink.hpp"

#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/text/base64.hpp"

namespace norv::canvas::ink {

namespace {

[[noreturn]] void fail(std::string detail) { throw Error::invalid("ink points", detail); }

int sextet(unsigned char c) { return text::base64_digit(static_cast<char>(c)); }

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2. NaN becomes 0, and values
// beyond the 64-bit range are clamped first because casting them would be undefined.
int64_t round_half_up_sat(double v) {
  if (std::isnan(v)) return 0;
  double f = std::floor(v);
  if (v - f >= 0.5) f += 1;
  if (f >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

// Writes seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes
// 0xAC 0x02.
void write_varint(uint64_t v, std::vector<uint8_t>& out) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Maps 0, -1, 1, -2 to 0, 1, 2, 3, so small steps in either direction stay short as varints.
uint64_t zigzag(int64_t n) { return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63); }
int64_t unzigzag(uint64_t u) { return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1)); }

}  // namespace

std::vector<uint8_t> base64_decode(std::string_view t) {
  // The whole text is checked before any byte is decoded, so the second loop can use each digit
  // unchecked.
  size_t first_pad = t.size();
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '=') {
      if (first_pad == t.size()) first_pad = i;
      continue;
    }
    if (sextet(c) < 0) fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    if (first_pad != t.size()) fail("Invalid padding");
  }
  size_t data = first_pad, pads = t.size() - first_pad;
  // One digit left over carries only six bits, too few for a byte.
  if (data % 4 == 1) fail("Invalid input length: " + std::to_string(t.size()));
  if (pads > 2 || (data + pads) % 4 != 0) fail("Invalid padding");
  std::vector<uint8_t> out;
  out.reserve(data / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data; ++i) {
    acc = (acc << 6) | uint32_t(sextet(static_cast<unsigned char>(t[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits must be zero, so that a byte sequence has just one accepted text. "QQ==" decodes
  // to 0x41, while "QR==" leaves a set bit behind and is refused.
  if (bits > 0 && acc != 0)
    fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(t[data - 1])) + ", offset " +
         std::to_string(data - 1) + ".");
  return out;
}

std::string base64_encode(const std::vector<uint8_t>& b) { return text::base64_encode(b); }

uint64_t read_varint(const std::vector<uint8_t>& bytes, size_t& pos) {
  uint64_t v = 0;
  for (int k = 0;; ++k) {
    if (pos >= bytes.size()) fail("the stream ends inside a number");
    uint8_t b = bytes[pos++];
    // Nine bytes have supplied 63 bits by now, so the tenth can add only bit 63.
    if (k == 9) {
      if (b & 0x80) {
        if (pos < bytes.size()) fail("a number is longer than 64 bits");
        fail("the stream ends inside a number");
      }
      return v | (uint64_t(b & 1) << 63);
    }
    v |= uint64_t(b & 0x7F) << (7 * k);
    if (!(b & 0x80)) return v;
  }
}

std::vector<Point> decode_points(std::string_view text, bool pressure) {
  std::vector<uint8_t> bytes = base64_decode(text);
  std::vector<Point> out;
  // A point takes at least one byte per coordinate plus any pressure byte, so this is an upper
  // bound on the count.
  out.reserve(bytes.size() / (pressure ? 3 : 2));
  int64_t x = 0, y = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    int64_t dx = unzigzag(read_varint(bytes, pos));
    // x and y are running sums of the deltas. The checked addition avoids signed overflow, which
    // is undefined.
    if (__builtin_add_overflow(x, dx, &x)) fail("a coordinate overflows");
    int64_t dy = unzigzag(read_varint(bytes, pos));
    if (__builtin_add_overflow(y, dy, &y)) fail("a coordinate overflows");
    double p = 0.5;
    if (pressure) {
      if (pos >= bytes.size()) fail("the stream ends before a pressure byte");
      p = bytes[pos++] / 255.0;
    }
    out.push_back({double(x) / 10, double(y) / 10, p});
  }
  return out;
}

// Deltas are taken between rounded positions, so rounding errors do not build up along the stroke.
// A first point of (1.5, -0.2) becomes 15 and -2, stored as the zigzag values 30 and 3. The text
// does not record the pressure flag, so decoding must be given the same one.
std::string encode_points(const std::vector<Point>& points, bool pressure) {
  std::vector<uint8_t> bytes;
  bytes.reserve(points.size() * 3);
  int64_t px = 0, py = 0;
  for (const Point& p : points) {
    int64_t X = round_half_up_sat(p.x * 10), Y = round_half_up_sat(p.y * 10);
    // Subtracting as unsigned lets the difference wrap, since two clamped coordinates can lie
    // further apart than int64_t can hold.
    write_varint(zigzag(static_cast<int64_t>(static_cast<uint64_t>(X) - static_cast<uint64_t>(px))), bytes);
    write_varint(zigzag(static_cast<int64_t>(static_cast<uint64_t>(Y) - static_cast<uint64_t>(py))), bytes);
    if (pressure) {
      double pr = p.pressure;
      uint8_t byte = 0;
      if (!std::isnan(pr)) {
        // Pressure is clamped to 0..1 and rounded to a byte: 0.5 is stored as 128 and reads back
        // as about 0.502. NaN is stored as 0.
        pr = std::min(1.0, std::max(0.0, pr));
        double r = std::floor(pr * 255 + 0.5);
        byte = static_cast<uint8_t>(std::min(255.0, std::max(0.0, r)));
      }
      bytes.push_back(byte);
    }
    px = X;
    py = Y;
  }
  return base64_encode(bytes);
}

}  // namespace norv::canvas::ink
