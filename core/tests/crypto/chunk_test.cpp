// Chunking: the gear table by its rule, the masks, the size cases, and a seeded random buffer
// against a plain byte-at-a-time rendering of the cut-point rules.
#include "core/crypto/chunk.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

using namespace norv::crypto;

namespace {

uint64_t gear_by_rule(int b) {
  uint8_t in[64], md[EVP_MAX_MD_SIZE];
  std::fill(std::begin(in), std::end(in), uint8_t(b));
  unsigned len = 0;
  EVP_Digest(in, sizeof in, md, &len, EVP_md5(), nullptr);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | md[i];
  return v;
}

uint64_t gear_of(uint8_t b) {
  static const std::vector<uint64_t> table = [] {
    std::vector<uint64_t> t(256);
    for (int i = 0; i < 256; ++i) t[i] = gear_by_rule(i);
    return t;
  }();
  return table[b];
}

// The cut-point rules one byte at a time: from min on, the bytes alternate between a first of a
// pair (hash shifted by two plus the shifted gear entry, shifted masks) and a second (hash plus
// the gear entry, plain masks); strict masks before the average size, loose after; a byte is
// rolled only as part of a whole pair.
std::vector<ChunkRange> reference_chunks(const std::vector<uint8_t>& d) {
  const size_t min = 256 * 1024, avg = 1024 * 1024, max = 4 * 1024 * 1024;
  if (d.size() < avg) return {{0, d.size()}};
  std::vector<ChunkRange> out;
  size_t start = 0;
  while (start < d.size()) {
    size_t left = d.size() - start;
    size_t len = left > max ? max : left;
    if (left > min) {
      uint64_t h = 0;
      for (size_t off = min; off < len; ++off) {
        bool first = (off - min) % 2 == 0;
        if (first && off + 1 >= len) break;
        bool strict = off < avg;
        uint8_t b = d[start + off];
        uint64_t mask;
        if (first) {
          h = (h << 2) + (gear_of(b) << 1);
          mask = (strict ? 0x0000d91767537000ull : 0x0000d91707537000ull) << 1;
        } else {
          h += gear_of(b);
          mask = strict ? 0x0000d91767537000ull : 0x0000d91707537000ull;
        }
        if ((h & mask) == 0) {
          len = off;
          break;
        }
      }
    }
    out.push_back({start, start + len});
    start += len;
  }
  return out;
}

std::vector<uint8_t> seeded(size_t n, uint64_t seed) {
  std::vector<uint8_t> d(n);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < n; i += 8) {
    uint64_t r = rng();
    for (size_t k = 0; k < 8 && i + k < n; ++k) d[i + k] = uint8_t(r >> (8 * k));
  }
  return d;
}

}  // namespace

TEST(Chunk, GearTableFollowsItsRule) {
  EXPECT_EQ(cdc::gear[0], 0x3b5d3c7d207e37dcull);
  EXPECT_EQ(cdc::gear[1], 0x784d68ba91123086ull);
  EXPECT_EQ(cdc::gear[2], 0xcd52880f882e7298ull);
  EXPECT_EQ(cdc::gear[3], 0xeacf8e4e19fdcca7ull);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(cdc::gear[b], gear_by_rule(b)) << b;
    EXPECT_EQ(cdc::gear_ls[b], gear_by_rule(b) << 1) << b;
  }
}

TEST(Chunk, Masks) {
  EXPECT_EQ(cdc::mask_strict, 0x0000d91767537000ull);
  EXPECT_EQ(cdc::mask_loose, 0x0000d91707537000ull);
  EXPECT_EQ(cdc::mask_strict_ls, 0x0001b22ecea6e000ull);
  EXPECT_EQ(cdc::mask_loose_ls, 0x0001b22e0ea6e000ull);
  EXPECT_EQ(__builtin_popcountll(cdc::mask_strict), 21);
  EXPECT_EQ(__builtin_popcountll(cdc::mask_loose), 19);
}

TEST(Chunk, SizeCases) {
  struct Case {
    size_t size;
    std::vector<ChunkRange> want;
  } cases[] = {
      {0, {{0, 0}}},
      {1, {{0, 1}}},
      {1048575, {{0, 1048575}}},
      // Zeros never meet the masks: maximum-size chunks and a shorter rest.
      {10 * 1024 * 1024, {{0, 4194304}, {4194304, 8388608}, {8388608, 10485760}}},
      {8 * 1024 * 1024, {{0, 4194304}, {4194304, 8388608}}},
      // A rest of at most the minimum size is one chunk.
      {4194304 + 262144, {{0, 4194304}, {4194304, 4456448}}},
      {4194304 + 262145, {{0, 4194304}, {4194304, 4456449}}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> zeros(c.size);
    EXPECT_EQ(chunk(zeros), c.want) << c.size;
  }
}

TEST(Chunk, OneMebibyteIsCut) {
  std::vector<uint8_t> d = seeded(1048576, 7);
  auto r = chunk(d);
  EXPECT_EQ(r, reference_chunks(d));
  for (size_t i = 0; i + 1 < r.size(); ++i) EXPECT_GE(r[i].end - r[i].start, 262144u);
}

TEST(Chunk, SeededRandomBufferMatchesTheReference) {
  std::vector<uint8_t> d = seeded(20 * 1024 * 1024, 20);
  std::vector<ChunkRange> r = chunk(d);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.front().start, 0u);
  EXPECT_EQ(r.back().end, d.size());
  for (size_t i = 0; i < r.size(); ++i) {
    if (i > 0) EXPECT_EQ(r[i].start, r[i - 1].end);
    EXPECT_LE(r[i].end - r[i].start, 4194304u);
    if (i + 1 < r.size()) EXPECT_GE(r[i].end - r[i].start, 262144u);
  }
  EXPECT_EQ(chunk(d), r);
  std::vector<ChunkRange> ref = reference_chunks(d);
  EXPECT_EQ(r, ref);
  // The reference's cut points, kept so that a change to both shows.
  std::vector<size_t> ends;
  for (const auto& c : ref) ends.push_back(c.end);
  const std::vector<size_t> kept = {2191861,  3591741,  4997430,  5486053,  6303948,  8220652,
                                    9436713,  10278947, 10849147, 12580528, 16206145, 17838812,
                                    18595431, 20181534, 20577553, 20971520};
  EXPECT_EQ(ends, kept);
}
