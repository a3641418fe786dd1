// Content-defined chunking of large files (FastCDC 2020: a gear hash rolled two bytes a step,
// with normalised chunking at level 1), so that an edit inside a big file changes only the blobs
// around it. Files under 1 MiB are one range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace norv::crypto {

struct ChunkRange {
  size_t start = 0, end = 0;  // end exclusive
  bool operator==(const ChunkRange&) const = default;
};

namespace cdc {
inline constexpr size_t whole_below = size_t(1) << 20;  // files shorter than this are one range
inline constexpr size_t min_size = 256 * 1024;
inline constexpr size_t avg_size = 1024 * 1024;
inline constexpr size_t max_size = 4 * 1024 * 1024;
inline constexpr uint64_t mask_strict = 0x0000d91767537000;
inline constexpr uint64_t mask_loose = 0x0000d91707537000;
inline constexpr uint64_t mask_strict_ls = mask_strict << 1;
inline constexpr uint64_t mask_loose_ls = mask_loose << 1;
// The gear table, and the same shifted left one bit for the first byte of each pair.
extern const std::array<uint64_t, 256> gear;
extern const std::array<uint64_t, 256> gear_ls;
}  // namespace cdc

// Contiguous ranges covering `bytes` exactly, in order; an empty input gives [0, 0).
std::vector<ChunkRange> chunk(std::span<const uint8_t> bytes);

}  // namespace norv::crypto
