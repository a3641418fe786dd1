// The ink point codec: a stroke's points as base64 of zigzag varint deltas in tenths of a unit,
// with one pressure byte per point when the stroke's "pen" member is true.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norv::canvas::ink {

struct Point {
  double x = 0, y = 0, pressure = 0.5;
  bool operator==(const Point&) const = default;
};

// Error::Invalid {"ink points", ...} on a bad text.
std::vector<Point> decode_points(std::string_view text, bool pressure);
std::string encode_points(const std::vector<Point>& points, bool pressure);

// One varint at `pos` (advanced past it).
uint64_t read_varint(const std::vector<uint8_t>& bytes, size_t& pos);
// Standard base64 with canonical padding; the same errors as decode_points.
std::vector<uint8_t> base64_decode(std::string_view text);
std::string base64_encode(const std::vector<uint8_t>& bytes);

}  // namespace norv::canvas::ink
