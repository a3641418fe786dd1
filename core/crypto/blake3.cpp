// BLAKE3: compression function, chunk state and the chaining-value stack that folds completed
// subtrees as soon as they are whole, so memory stays constant for any input length.
#include "core/crypto/blake3.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <cpuid.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define NORV_INLINE inline __attribute__((always_inline))
#else
#define NORV_INLINE inline
#endif
#if defined(__GNUC__)
// The vector helpers are always inlined, so no vector value crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace norv::crypto {
namespace {

constexpr size_t block_len = 64;
constexpr size_t chunk_len = 1024;

enum : uint8_t {
  chunk_start = 1 << 0,
  chunk_end = 1 << 1,
  parent = 1 << 2,
  root = 1 << 3,
  keyed_hash = 1 << 4,
  derive_key_context = 1 << 5,
  derive_key_material = 1 << 6,
};

constexpr uint32_t iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                            0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// The message word order of each of the seven rounds.
constexpr uint8_t schedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

// Byte-wise loads and stores are endian-independent; compilers turn them into single moves.
NORV_INLINE uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
NORV_INLINE void store32(uint8_t* p, uint32_t w) {
  p[0] = uint8_t(w);
  p[1] = uint8_t(w >> 8);
  p[2] = uint8_t(w >> 16);
  p[3] = uint8_t(w >> 24);
}
NORV_INLINE void load_block(const uint8_t* in, uint32_t m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = load32(in + 4 * i);
}

// Works on one state word type: uint32_t here, a vector of lanes in the multi-chunk path.
template <typename W>
NORV_INLINE W rotr(W x, int n) {
  return (x >> n) | (x << (32 - n));
}

template <typename W>
NORV_INLINE void g(W* s, int a, int b, int c, int d, W mx, W my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

template <int R, typename W>
NORV_INLINE void round(W* s, const W* m) {
  constexpr const uint8_t* k = schedule[R];
  g(s, 0, 4, 8, 12, m[k[0]], m[k[1]]);
  g(s, 1, 5, 9, 13, m[k[2]], m[k[3]]);
  g(s, 2, 6, 10, 14, m[k[4]], m[k[5]]);
  g(s, 3, 7, 11, 15, m[k[6]], m[k[7]]);
  g(s, 0, 5, 10, 15, m[k[8]], m[k[9]]);
  g(s, 1, 6, 11, 12, m[k[10]], m[k[11]]);
  g(s, 2, 7, 8, 13, m[k[12]], m[k[13]]);
  g(s, 3, 4, 9, 14, m[k[14]], m[k[15]]);
}

template <typename W>
NORV_INLINE void rounds(W* s, const W* m) {
  round<0>(s, m);
  round<1>(s, m);
  round<2>(s, m);
  round<3>(s, m);
  round<4>(s, m);
  round<5>(s, m);
  round<6>(s, m);
}

NORV_INLINE void compress_pre(uint32_t s[16], const uint32_t cv[8], const uint32_t m[16], uint32_t len,
                              uint64_t counter, uint8_t flags) {
  for (int i = 0; i < 8; ++i) s[i] = cv[i];
  s[8] = iv[0];
  s[9] = iv[1];
  s[10] = iv[2];
  s[11] = iv[3];
  s[12] = uint32_t(counter);
  s[13] = uint32_t(counter >> 32);
  s[14] = len;
  s[15] = flags;
  rounds(s, m);
}

NORV_INLINE void compress_in_place(uint32_t cv[8], const uint32_t m[16], uint32_t len, uint64_t counter,
                                   uint8_t flags) {
  uint32_t s[16];
  compress_pre(s, cv, m, len, counter, flags);
  for (int i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];
}

// 64 bytes of extended output.
void compress_xof(const uint32_t cv[8], const uint32_t m[16], uint32_t len, uint64_t counter, uint8_t flags,
                  uint8_t out[64]) {
  uint32_t s[16];
  compress_pre(s, cv, m, len, counter, flags);
  for (int i = 0; i < 8; ++i) {
    store32(out + 4 * i, s[i] ^ s[i + 8]);
    store32(out + 32 + 4 * i, s[i + 8] ^ cv[i]);
  }
}

// A whole 1024-byte chunk read straight from the input.
void hash_chunk(const uint32_t key[8], const uint8_t* in, uint64_t counter, uint8_t flags, uint32_t cv[8]) {
  std::memcpy(cv, key, 32);
  uint32_t m[16];
  for (size_t b = 0; b < chunk_len / block_len; ++b) {
    load_block(in + b * block_len, m);
    uint8_t f = flags;
    if (b == 0) f |= chunk_start;
    if (b == chunk_len / block_len - 1) f |= chunk_end;
    compress_in_place(cv, m, block_len, counter, f);
  }
}

#if defined(__GNUC__) || defined(__clang__)
// Several chunks at once, one per vector lane. Written with the compilers' generic vector types
// so it stays portable C++; on x86-64 it becomes SSE2 code (AVX2 where the CPU has it).
constexpr size_t lanes = 8;
typedef uint32_t Lanes __attribute__((vector_size(4 * lanes)));

NORV_INLINE void hash_chunks_lanes(const uint32_t key[8], const uint8_t* in, uint64_t counter, uint8_t flags,
                                   uint32_t cvs[lanes][8]) {
  Lanes h[8];
  for (int i = 0; i < 8; ++i) h[i] = Lanes{} + key[i];
  Lanes ctr_lo, ctr_hi;
  for (size_t j = 0; j < lanes; ++j) {
    ctr_lo[j] = uint32_t(counter + j);
    ctr_hi[j] = uint32_t((counter + j) >> 32);
  }
  for (size_t b = 0; b < chunk_len / block_len; ++b) {
    // Transposed through memory: word w of every lane side by side, then one vector load each.
    alignas(32) uint32_t t[16][lanes];
    for (size_t j = 0; j < lanes; ++j)
      for (int w = 0; w < 16; ++w) t[w][j] = load32(in + j * chunk_len + b * block_len + 4 * w);
    Lanes m[16];
    for (int w = 0; w < 16; ++w) std::memcpy(&m[w], t[w], sizeof(Lanes));
    uint32_t f = flags;
    if (b == 0) f |= chunk_start;
    if (b == chunk_len / block_len - 1) f |= chunk_end;
    Lanes s[16];
    for (int i = 0; i < 8; ++i) s[i] = h[i];
    s[8] = Lanes{} + iv[0];
    s[9] = Lanes{} + iv[1];
    s[10] = Lanes{} + iv[2];
    s[11] = Lanes{} + iv[3];
    s[12] = ctr_lo;
    s[13] = ctr_hi;
    s[14] = Lanes{} + uint32_t(block_len);
    s[15] = Lanes{} + f;
    rounds(s, m);
    for (int i = 0; i < 8; ++i) h[i] = s[i] ^ s[i + 8];
  }
  for (size_t j = 0; j < lanes; ++j)
    for (int i = 0; i < 8; ++i) cvs[j][i] = h[i][j];
}

#if defined(__x86_64__) && !defined(__clang__)
// The same code built twice, for any x86-64 and for AVX2, and chosen at the first call. The
// compiler's own clones would be chosen by the loader instead, and bring the runtime's CPU probe,
// which then runs at every start of the program, whatever the command.
__attribute__((target("avx2"))) void hash_chunks_avx2(const uint32_t key[8], const uint8_t* in, uint64_t counter,
                                                      uint8_t flags, uint32_t cvs[lanes][8]) {
  hash_chunks_lanes(key, in, counter, flags, cvs);
}

void hash_chunks_base(const uint32_t key[8], const uint8_t* in, uint64_t counter, uint8_t flags,
                      uint32_t cvs[lanes][8]) {
  hash_chunks_lanes(key, in, counter, flags, cvs);
}

// AVX2 needs the instructions and a system that saves the vector registers' upper halves.
bool cpu_has_avx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 0x6) != 0x6) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
}

void hash_chunks(const uint32_t key[8], const uint8_t* in, uint64_t counter, uint8_t flags, uint32_t cvs[lanes][8]) {
  static const auto chosen = cpu_has_avx2() ? hash_chunks_avx2 : hash_chunks_base;
  chosen(key, in, counter, flags, cvs);
}
#else
void hash_chunks(const uint32_t key[8], const uint8_t* in, uint64_t counter, uint8_t flags, uint32_t cvs[lanes][8]) {
  hash_chunks_lanes(key, in, counter, flags, cvs);
}
#endif
#define NORV_HAVE_LANES 1
#endif

struct Output {
  uint32_t cv[8];
  uint32_t m[16];
  uint32_t len;
  uint64_t counter;
  uint8_t flags;

  void chaining_value(uint32_t out[8]) const {
    std::memcpy(out, cv, 32);
    compress_in_place(out, m, len, counter, flags);
  }
  void root_bytes(uint8_t* out, size_t n) const {
    uint64_t block = 0;
    uint8_t buf[64];
    while (n > 0) {
      compress_xof(cv, m, len, block++, flags | root, buf);
      size_t take = std::min(n, sizeof buf);
      std::memcpy(out, buf, take);
      out += take;
      n -= take;
    }
  }
};

Output parent_output(const uint32_t left[8], const uint32_t right[8], const uint32_t key[8], uint8_t flags) {
  Output o;
  std::memcpy(o.cv, key, 32);
  std::memcpy(o.m, left, 32);
  std::memcpy(o.m + 8, right, 32);
  o.len = block_len;
  o.counter = 0;
  o.flags = flags | parent;
  return o;
}

void load_key(const uint8_t* bytes, uint32_t out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = load32(bytes + 4 * i);
}

}  // namespace

Blake3::Blake3() : Blake3(iv, 0) {}

Blake3::Blake3(std::span<const uint8_t, blake3_key_len> key) : flags_(keyed_hash) {
  load_key(key.data(), key_);
  reset();
}

Blake3::Blake3(const uint32_t key[8], uint8_t flags) : flags_(flags) {
  std::memcpy(key_, key, sizeof key_);
  reset();
}

Blake3 Blake3::derive_key(std::string_view context) {
  Blake3 ctx(iv, derive_key_context);
  ctx.update(context);
  uint8_t k[32];
  ctx.finalize(k, sizeof k);
  uint32_t words[8];
  load_key(k, words);
  return Blake3(words, derive_key_material);
}

void Blake3::reset() {
  chunk_reset(0);
  stack_len_ = 0;
}

void Blake3::chunk_reset(uint64_t counter) {
  std::memcpy(chunk_.cv, key_, sizeof key_);
  chunk_.counter = counter;
  chunk_.buf_len = 0;
  chunk_.blocks_compressed = 0;
  chunk_.flags = flags_;
}

// Feeds at most what is left of the current chunk. The last block always stays buffered, since
// only finalize knows whether it closes the chunk or the whole input.
void Blake3::chunk_update(const uint8_t* in, size_t len) {
  Chunk& c = chunk_;
  uint32_t m[16];
  auto block_flags = [&] { return uint8_t(c.flags | (c.blocks_compressed == 0 ? chunk_start : 0)); };
  if (c.buf_len > 0) {
    size_t take = std::min(block_len - c.buf_len, len);
    std::memcpy(c.buf + c.buf_len, in, take);
    c.buf_len += uint8_t(take);
    in += take;
    len -= take;
    if (len == 0) return;
    load_block(c.buf, m);
    compress_in_place(c.cv, m, block_len, c.counter, block_flags());
    ++c.blocks_compressed;
    c.buf_len = 0;
  }
  while (len > block_len) {
    load_block(in, m);
    compress_in_place(c.cv, m, block_len, c.counter, block_flags());
    ++c.blocks_compressed;
    in += block_len;
    len -= block_len;
  }
  std::memcpy(c.buf, in, len);
  c.buf_len = uint8_t(len);
}

// Merges every subtree that the new chunk completes (one per trailing zero bit of the chunk
// count). More input is known to follow, so none of these merges is the root.
void Blake3::push_chunk_cv(uint32_t cv[8], uint64_t total_chunks) {
  while ((total_chunks & 1) == 0) {
    Output p = parent_output(stack_[--stack_len_], cv, key_, flags_);
    p.chaining_value(cv);
    total_chunks >>= 1;
  }
  std::memcpy(stack_[stack_len_++], cv, 32);
}

Blake3& Blake3::update(const void* data, size_t len) {
  auto in = static_cast<const uint8_t*>(data);
  if (len == 0) return *this;
  if (chunk_.len() > 0) {
    size_t take = std::min(chunk_len - chunk_.len(), len);
    chunk_update(in, take);
    in += take;
    len -= take;
    if (len == 0) return *this;
    // The chunk is full and more input follows: it is not the root.
    Output o;
    std::memcpy(o.cv, chunk_.cv, 32);
    load_block(chunk_.buf, o.m);
    o.len = chunk_.buf_len;
    o.counter = chunk_.counter;
    o.flags = uint8_t(chunk_.flags | chunk_end | (chunk_.blocks_compressed == 0 ? chunk_start : 0));
    uint32_t cv[8];
    o.chaining_value(cv);
    push_chunk_cv(cv, chunk_.counter + 1);
    chunk_reset(chunk_.counter + 1);
  }
#ifdef NORV_HAVE_LANES
  while (len > lanes * chunk_len) {
    uint32_t cvs[lanes][8];
    hash_chunks(key_, in, chunk_.counter, flags_, cvs);
    for (size_t j = 0; j < lanes; ++j) push_chunk_cv(cvs[j], chunk_.counter + j + 1);
    chunk_reset(chunk_.counter + lanes);
    in += lanes * chunk_len;
    len -= lanes * chunk_len;
  }
#endif
  while (len > chunk_len) {
    uint32_t cv[8];
    hash_chunk(key_, in, chunk_.counter, flags_, cv);
    push_chunk_cv(cv, chunk_.counter + 1);
    chunk_reset(chunk_.counter + 1);
    in += chunk_len;
    len -= chunk_len;
  }
  chunk_update(in, len);
  return *this;
}

void Blake3::finalize(uint8_t* out, size_t len) const {
  Output o;
  std::memcpy(o.cv, chunk_.cv, 32);
  uint8_t block[64] = {};
  std::memcpy(block, chunk_.buf, chunk_.buf_len);
  load_block(block, o.m);
  o.len = chunk_.buf_len;
  o.counter = chunk_.counter;
  o.flags = uint8_t(chunk_.flags | chunk_end | (chunk_.blocks_compressed == 0 ? chunk_start : 0));
  for (size_t i = stack_len_; i-- > 0;) {
    uint32_t cv[8];
    o.chaining_value(cv);
    o = parent_output(stack_[i], cv, key_, flags_);
  }
  o.root_bytes(out, len);
}

Blake3Digest Blake3::finalize() const {
  Blake3Digest d;
  finalize(d.data(), d.size());
  return d;
}

Blake3Digest blake3(std::string_view bytes) { return Blake3().update(bytes).finalize(); }

}  // namespace norv::crypto
