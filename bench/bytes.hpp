// Seeded pseudo-random buffers for the throughput benchmarks: the same seed gives the same bytes
// on every run, so figures from different builds time the same input.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>

namespace norv::bench {

// `size` bytes from a 64-bit Mersenne twister seeded with `seed`, eight bytes per draw.
template <class Buffer>
Buffer seeded_bytes(size_t size, uint64_t seed) {
  Buffer buf(size, 0);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t r = rng();
    std::memcpy(buf.data() + i, &r, 8);
  }
  return buf;
}

}  // namespace norv::bench
