// Content-defined chunking of large files (FastCDC with normalised chunking).
#include "core/crypto/chunk.hpp"

namespace norv::crypto {

namespace cdc {

// Entry b is the big-endian number of the first 8 bytes of the MD5 digest of 64 bytes all equal
// to b; the tests recompute it by that rule.
const std::array<uint64_t, 256> gear = {
    0x3b5d3c7d207e37dc, 0x784d68ba91123086, 0xcd52880f882e7298, 0xeacf8e4e19fdcca7,
    0xc31f385dfbd1632b, 0x1d5f27001e25abe6, 0x83130bde3c9ad991, 0xc4b225676e9b7649,
    0xaa329b29e08eb499, 0xb67fcbd21e577d58, 0x0027baaada2acf6b, 0xe3ef2d5ac73c2226,
    0x0890f24d6ed312b7, 0xa809e036851d7c7e, 0xf0a6fe5e0013d81b, 0x1d026304452cec14,
    0x03864632648e248f, 0xcdaacf3dcd92b9b4, 0xf5e012e63c187856, 0x8862f9d3821c00b6,
    0xa82f7338750f6f8a, 0x1e583dc6c1cb0b6f, 0x7a3145b69743a7f1, 0xabb20fee404807eb,
    0xb14b3cfe07b83a5d, 0xb9dc27898adb9a0f, 0x3703f5e91baa62be, 0xcf0bb866815f7d98,
    0x3d9867c41ea9dcd3, 0x1be1fa65442bf22c, 0x14300da4c55631d9, 0xe698e9cbc6545c99,
    0x4763107ec64e92a5, 0xc65821fc65696a24, 0x76196c064822f0b7, 0x485be841f3525e01,
    0xf652bc9c85974ff5, 0xcad8352face9e3e9, 0x2a6ed1dceb35e98e, 0xc6f483badc11680f,
    0x3cfd8c17e9cf12f1, 0x89b83c5e2ea56471, 0xae665cfd24e392a9, 0xec33c4e504cb8915,
    0x3fb9b15fc9fe7451, 0xd7fd1fd1945f2195, 0x31ade0853443efd8, 0x255efc9863e1e2d2,
    0x10eab6008d5642cf, 0x46f04863257ac804, 0xa52dc42a789a27d3, 0xdaaadf9ce77af565,
    0x6b479cd53d87febb, 0x6309e2d3f93db72f, 0xc5738ffbaa1ff9d6, 0x6bd57f3f25af7968,
    0x67605486d90d0a4a, 0xe14d0b9663bfbdae, 0xb7bbd8d816eb0414, 0xdef8a4f16b35a116,
    0xe7932d85aaaffed6, 0x08161cbae90cfd48, 0x855507beb294f08b, 0x91234ea6ffd399b2,
    0xad70cf4b2435f302, 0xd289a97565bc2d27, 0x8e558437ffca99de, 0x96d2704b7115c040,
    0x0889bbcdfc660e41, 0x5e0d4e67dc92128d, 0x72a9f8917063ed97, 0x438b69d409e016e3,
    0xdf4fed8a5d8a4397, 0x00f41dcf41d403f7, 0x4814eb038e52603f, 0x9dafbacc58e2d651,
    0xfe2f458e4be170af, 0x4457ec414df6a940, 0x06e62f1451123314, 0xbd1014d173ba92cc,
    0xdef318e25ed57760, 0x9fea0de9dfca8525, 0x459de1e76c20624b, 0xaeec189617e2d666,
    0x126a2c06ab5a83cb, 0xb1321532360f6132, 0x65421503dbb40123, 0x2d67c287ea089ab3,
    0x6c93bff5a56bd6b6, 0x4ffb2036cab6d98d, 0xce7b785b1be7ad4f, 0xedb42ef6189fd163,
    0xdc905288703988f6, 0x365f9c1d2c691884, 0xc640583680d99bfe, 0x3cd4624c07593ec6,
    0x7f1ea8d85d7c5805, 0x014842d480b57149, 0x0b649bcb5a828688, 0xbcd5708ed79b18f0,
    0xe987c862fbd2f2f0, 0x982731671f0cd82c, 0xbaf13e8b16d8c063, 0x8ea3109cbd951bba,
    0xd141045bfb385cad, 0x2acbc1a0af1f7d30, 0xe6444d89df03bfdf, 0xa18cc771b8188ff9,
    0x9834429db01c39bb, 0x214add07fe086a1f, 0x8f07c19b1f6b3ff9, 0x56a297b1bf4ffe55,
    0x94d558e493c54fc7, 0x40bfc24c764552cb, 0x931a706f8a8520cb, 0x32229d322935bd52,
    0x2560d0f5dc4fefaf, 0x9dbcc48355969bb6, 0x0fd81c3985c0b56a, 0xe03817e1560f2bda,
    0xc1bb4f81d892b2d5, 0xb0c4864f4e28d2d7, 0x3ecc49f9d9d6c263, 0x51307e99b52ba65e,
    0x8af2b688da84a752, 0xf5d72523b91b20b6, 0x6d95ff1ff4634806, 0x562f21555458339a,
    0xc0ce47f889336346, 0x487823e5089b40d8, 0xe4727c7ebc6d9592, 0x5a8f7277e94970ba,
    0xfca2f406b1c8bb50, 0x5b1f8a95f1791070, 0xd304af9fc9028605, 0x5440ab7fc930e748,
    0x312d25fbca2ab5a1, 0x10f4a4b234a4d575, 0x90301d55047e7473, 0x3b6372886c61591e,
    0x293402b77c444e06, 0x451f34a4d3e97dd7, 0x3158d814d81bc57b, 0x034942425b9bda69,
    0xe2032ff9e532d9bb, 0x62ae066b8b2179e5, 0x9545e10c2f8d71d8, 0x7ff7483eb2d23fc0,
    0x00945fcebdc98d86, 0x8764bbbe99b26ca2, 0x1b1ec62284c0bfc3, 0x58e0fcc4f0aa362b,
    0x5f4abefa878d458d, 0xfd74ac2f9607c519, 0xa4e3fb37df8cbfa9, 0xbf697e43cac574e5,
    0x86f14a3f68f4cd53, 0x24a23d076f1ce522, 0xe725cd8048868cc8, 0xbf3c729eb2464362,
    0xd8f6cd57b3cc1ed8, 0x6329e52425541577, 0x62aa688ad5ae1ac0, 0x0a242566269bf845,
    0x168b1a4753aca74b, 0xf789afefff2e7e3c, 0x6c3362093b6fccdb, 0x4ce8f50bd28c09b2,
    0x006a2db95ae8aa93, 0x975b0d623c3d1a8c, 0x18605d3935338c5b, 0x5bb6f6136cad3c71,
    0x0f53a20701f8d8a6, 0xab8c5ad2e7e93c67, 0x40b5ac5127acaa29, 0x8c7bf63c2075895f,
    0x78bd9f7e014a805c, 0xb2c9e9f4f9c8c032, 0xefd6049827eb91f3, 0x2be459f482c16fbd,
    0xd92ce0c5745aaa8c, 0x0aaa8fb298d965b9, 0x2b37f92c6c803b15, 0x8c54a5e94e0f0e78,
    0x95f9b6e90c0a3032, 0xe7939faa436c7874, 0xd16bfe8f6a8a40c9, 0x44982b86263fd2fa,
    0xe285fb39f984e583, 0x779a8df72d7619d3, 0xf2d79a8de8d5dd1e, 0xd1037354d66684e2,
    0x004c82a4e668a8e5, 0x31d40a7668b044e6, 0xd70578538bd02c11, 0xdb45431078c5f482,
    0x977121bb7f6a51ad, 0x73d5ccbd34eff8dd, 0xe437a07d356e17cd, 0x47b2782043c95627,
    0x9fb251413e41d49a, 0xccd70b60652513d3, 0x1c95b31e8a1b49b2, 0xcae73dfd1bcb4c1b,
    0x34d98331b1f5b70f, 0x784e39f22338d92f, 0x18613d4a064df420, 0xf1d8dae25f0bcebe,
    0x33f77c15ae855efc, 0x3c88b3b912eb109c, 0x956a2ec96bafeea5, 0x1aa005b5e0ad0e87,
    0x5500d70527c4bb8e, 0xe36c57196421cc44, 0x13c4d286cc36ee39, 0x5654a23d818b2a81,
    0x77b1dc13d161abdc, 0x734f44de5f8d5eb5, 0x60717e174a6c89a2, 0xd47d9649266a211e,
    0x5b13a4322bb69e90, 0xf7669609f8b5fc3c, 0x21e6ac55bedcdac9, 0x9b56b62b61166dea,
    0xf48f66b939797e9c, 0x35f332f9c0e6ae9a, 0xcc733f6a9a878db0, 0x3da161e41cc108c2,
    0xb7d74ae535914d51, 0x4d493b0b11d36469, 0xce264d1dfba9741a, 0xa9d1f2dc7436dc06,
    0x70738016604c2a27, 0x231d36e96e93f3d5, 0x7666881197838d19, 0x4a2a83090aaad40c,
    0xf1e761591668b35d, 0x7363236497f730a7, 0x301080e37379dd4d, 0x502dea2971827042,
    0xc2c5eb858f32625f, 0x786afb9edfafbdff, 0xdaee0d868490b2a4, 0x617366b3268609f6,
    0xae0e35a0fe46173e, 0xd1a07de93e824f11, 0x079b8b115ea4cca8, 0x93a99274558faebb,
    0xfb1e6e22e08a03b3, 0xea635fdba3698dd0, 0xcf53659328503a5c, 0xcde3b31e6fd5d780,
    0x8e3e4221d3614413, 0xef14d0d86bf1a22c, 0xe1d830d3f16c5ddb, 0xaabd2b2a451504e1,
};

namespace {
// Doubles each entry modulo 2^64, so the top bit drops out. The doubled table lets cut() add the
// first byte of a pair after shifting the hash for both bytes at once.
constexpr std::array<uint64_t, 256> shifted(const std::array<uint64_t, 256>& g) {
  std::array<uint64_t, 256> r{};
  for (size_t i = 0; i < 256; ++i) r[i] = g[i] << 1;
  return r;
}
}  // namespace

const std::array<uint64_t, 256> gear_ls = shifted(gear);

}  // namespace cdc

namespace {

// Length of the chunk that starts at p, with n bytes left.
size_t cut(const uint8_t* p, size_t n) {
  using namespace cdc;
  // A tail no longer than the minimum is taken whole, without hashing. This is also how the last
  // chunk of an input can be shorter than min_size.
  if (n <= min_size) return n;
  // Capping the span here is what bounds every chunk at max_size; the loops below never look past
  // it.
  size_t remaining = n > max_size ? max_size : n;
  // The point where the masks change, strict before it and loose after it, which pulls chunk
  // lengths towards the average. If fewer than avg_size bytes remain, center equals remaining and
  // the second loop does not run.
  size_t center = remaining < avg_size ? remaining : avg_size;
  const uint64_t* g = gear.data();
  const uint64_t* gl = gear_ls.data();
  // The hash starts afresh for each chunk, so as long as more than max_size bytes remain, a cut
  // depends only on the bytes from p onwards. After an edit, the boundaries agree again from the
  // first cut that both versions share.
  uint64_t hash = 0;
  // Counts pairs, not bytes, and skips the minimum length unhashed: were min_size 8, i would start
  // at 4 and the first byte read would be the one at offset 8. Content therefore cannot cause a
  // cut before that offset.
  size_t i = min_size / 2;
  // Each step rolls the pair (2i, 2i + 1); a cut falls before the byte that zeroed the bits.
  for (; i < center / 2; ++i) {
    size_t a = 2 * i;
    // Shifts for both bytes of the pair at once, so at this point the hash is double what a
    // byte-by-byte roll would hold. With hash 1 and gear values 3 and 5, the plain roll gives 2 +
    // 3 = 5, then 10 + 5 = 15; here it is 4 + 6 = 10, then 10 + 5 = 15.
    hash = (hash << 2) + gl[p[a]];
    // The doubled hash needs a mask that sits one bit higher too. Returning a leaves byte a,
    // already hashed, as the first byte of the next chunk.
    if ((hash & mask_strict_ls) == 0) return a;
    // No shift here, since the one above already covered this byte; adding the plain entry brings
    // the hash to its true value.
    hash += g[p[a + 1]];
    if ((hash & mask_strict) == 0) return a + 1;
  }
  // Carries on with the same i and hash; only the masks differ. Resetting either would move the
  // cuts. With an odd remaining the last byte is not hashed: for 9, the last pair is 6 and 7, and
  // the chunk simply ends at 9 if nothing matched.
  for (; i < remaining / 2; ++i) {
    size_t a = 2 * i;
    hash = (hash << 2) + gl[p[a]];
    if ((hash & mask_loose_ls) == 0) return a;
    hash += g[p[a + 1]];
    if ((hash & mask_loose) == 0) return a + 1;
  }
  // No content cut was found: the chunk is either the whole tail or exactly max_size long.
  return remaining;
}

}  // namespace

// Returns half-open ranges in order, without gaps or overlaps, that together cover the input. The
// boundaries follow from the gear table, the masks and the size limits, so a change to one of
// these cuts the same bytes differently and chunks no longer match those made before.
std::vector<ChunkRange> chunk(std::span<const uint8_t> bytes) {
  std::vector<ChunkRange> out;
  // Small inputs become a single range without any hashing. Empty input takes this way too if
  // whole_below is above zero, and then gives one range {0, 0}, not an empty list.
  if (bytes.size() < cdc::whole_below) {
    out.push_back({0, bytes.size()});
    return out;
  }
  size_t pos = 0;
  // Ends only because cut() returns a length above zero for a non-empty rest, which holds while
  // min_size is at least 2.
  while (pos < bytes.size()) {
    // Each call sees the rest of the input as a fresh start, and its length is relative to pos.
    // For 10000 bytes, lengths of 4000, 3500 and 2500 become {0, 4000}, {4000, 7500} and {7500,
    // 10000}.
    size_t len = cut(bytes.data() + pos, bytes.size() - pos);
    out.push_back({pos, pos + len});
    pos += len;
  }
  return out;
}

}  // namespace norv::crypto
