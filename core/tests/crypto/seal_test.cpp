// Sealing, opening, path hashes and sealed names: the failure texts, the layout, and the checks
// a sealed name must pass to open as a vault path.
#include "core/crypto/seal.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/platform/random.hpp"
#include "core/tests/crypto/support.hpp"

using namespace norv;
using namespace norv::crypto;
using namespace norv::crypto::test;

namespace {

// Equal fills give equal keys and different fills give unrelated ones, so a test can stand up a
// second vault by changing one number.
VaultKeys keys_of(uint8_t fill) {
  std::array<uint8_t, 32> master;
  master.fill(fill);
  return VaultKeys::from_master(master);
}

// Besides returning the message, this checks that the error is of kind Invalid, so each failure
// text compared below is also a check of its kind.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), error::Kind::Invalid);
    return e.message();
  }
  return "(no error)";
}

}  // namespace

TEST(Seal, SubKeysArePairwiseDifferent) {
  VaultKeys k = keys_of(1);
  KeyView all[] = {k.content(), k.path(), k.name(), k.id()};
  // Starting j after i compares each of the six pairs once and no key with itself.
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(hex(all[i]), hex(all[j])) << i << " " << j;
}

TEST(Seal, LayoutAndFreshNonces) {
  VaultKeys k = keys_of(2);
  for (size_t n : {0u, 1u, 1000u}) {
    std::vector<uint8_t> plain(n, 0x5a);
    Bytes a = seal(k.content(), plain), b = seal(k.content(), plain);
    // A sealed blob is the 12-byte nonce, the ciphertext at the plaintext's length, and the
    // 16-byte tag: 1000 bytes become 1028.
    EXPECT_EQ(a.size(), n + 28);
    // Each call draws its own nonce, so sealing the same bytes twice gives different blobs, even
    // for an empty plaintext.
    EXPECT_NE(a, b);
    EXPECT_EQ(open(k.content(), a), plain);
    EXPECT_EQ(open(k.content(), b), plain);
  }
}

// Opening reads the ciphertext in pieces; every size around a piece's edge must come back whole,
// and damage in any piece must fail the whole blob.
TEST(Seal, OpenAcrossPieces) {
  VaultKeys k = keys_of(5);
  // One byte below, at and above 32 KiB, then 64 KiB with a 17-byte tail, then 4 MiB.
  for (size_t n : {32767u, 32768u, 32769u, 65536u + 17, 4194304u}) {
    std::vector<uint8_t> plain(n);
    // i * 131 alone repeats every 256 bytes. The shifted term moves the pattern every 512, so
    // stretches 32 KiB apart differ by 64 in each byte and a repeated or swapped neighbour would
    // be noticed.
    for (size_t i = 0; i < n; ++i) plain[i] = uint8_t(i * 131 + (i >> 9));
    Bytes sealed = seal(k.content(), plain);
    EXPECT_TRUE(open(k.content(), sealed) == plain) << n;
    // The first, middle and last ciphertext bytes; the tag starts right after the last. The final
    // offset needs n to be at least 1.
    for (size_t at : {size_t(nonce_len), nonce_len + n / 2, nonce_len + n - 1}) {
      Bytes damaged = sealed;
      damaged[at] ^= 0x01;
      EXPECT_EQ(message_of([&] { open(k.content(), damaged); }), "invalid sealed blob: authentication failed")
          << n << " at " << at;
    }
  }
}

TEST(Seal, OpenFailures) {
  VaultKeys k = keys_of(3);
  Bytes sealed = seal(k.content(), bytes_of("a small blob"));
  std::string auth = "invalid sealed blob: authentication failed";
  // Another sub-key of the same vault must fail, and so must the same sub-key of another vault.
  EXPECT_EQ(message_of([&] { open(k.name(), sealed); }), auth);
  EXPECT_EQ(message_of([&] { open(keys_of(4).content(), sealed); }), auth);
  // 27 bytes is one short of the smallest blob. The length is checked before authentication, so
  // these two get a message of their own.
  Bytes b27(27), b0;
  EXPECT_EQ(message_of([&] { open(k.content(), b27); }),
            "invalid sealed blob: 27 bytes is shorter than the 28-byte nonce and tag");
  EXPECT_EQ(message_of([&] { open(k.content(), b0); }),
            "invalid sealed blob: 0 bytes is shorter than the 28-byte nonce and tag");
  // The 12-byte text seals to 40 bytes. Losing one leaves 39, still above the minimum, so this
  // fails authentication and not the length check.
  Bytes truncated(sealed.begin(), sealed.end() - 1);
  EXPECT_EQ(message_of([&] { open(k.content(), truncated); }), auth);
  // Flips each of the 320 bits in turn, through nonce, ciphertext and tag. Bit 13, for example, is
  // byte 1 with mask 0x20.
  for (size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    Bytes flipped = sealed;
    flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
    EXPECT_EQ(message_of([&] { open(k.content(), flipped); }), auth) << "bit " << bit;
  }
}

TEST(Seal, RefusedEntropySealsNothing) {
  // The source is global to the process, and the call hands back the previous one; it must be put
  // back below or later tests could not seal. Deriving keys needs no entropy, so keys_of still
  // works here.
  auto old = platform::random::testing::set_entropy_source([](void*, size_t) { return false; });
  VaultKeys k = keys_of(5);
  std::string what;
  try {
    seal(k.content(), bytes_of("x"));
  } catch (const EntropyRefused& e) {
    what = e.what();
  }
  try {
    seal_name(k, "a.md");
  } catch (const EntropyRefused& e) {
    // Appending keeps both results in one string: if either call failed to throw, its half would
    // be missing from the comparison.
    what += "|" + std::string(e.what());
  }
  platform::random::testing::set_entropy_source(old);
  EXPECT_EQ(what, "the operating system refused to provide entropy|the operating system refused to provide entropy");
}

TEST(Seal, EmptyBlob) {
  VaultKeys k = keys_of(6);
  Bytes s = seal(k.content(), {});
  EXPECT_EQ(s.size(), 28u);
  EXPECT_TRUE(open(k.content(), s).empty());
  // The id of empty content is the keyed BLAKE3 of no input, not a special value.
  EXPECT_EQ(content_id(k.content(), {}), Blake3(k.content()).finalize());
}

TEST(Seal, NamesAndPathHashesOfBothNormalForms) {
  VaultKeys k = keys_of(7);
  // The same path in two encodings: a composed é as C3 A9, and a plain e followed by the combining
  // accent CC 81.
  std::string nfc = "notes/caf\xc3\xa9.md", nfd = "notes/cafe\xcc\x81.md";
  EXPECT_EQ(path_hash(k, nfc), path_hash(k, nfd));
  // The hash covers the composed bytes under the path key, so both spellings of a path land on one
  // value.
  EXPECT_EQ(path_hash(k, nfc), hmac_sha256(k.path(), bytes_of(nfc)));
  EXPECT_NE(path_hash(k, nfc), path_hash(keys_of(8), nfc));
  Bytes a = seal_name(k, nfc), b = seal_name(k, nfd);
  // Sealed names differ by their nonces even for one path, so they cannot be compared for
  // equality; the path hash is the stable value.
  EXPECT_NE(a, b);
  EXPECT_EQ(open_name(k, a), nfc);
  EXPECT_EQ(open_name(k, b), nfc);
  EXPECT_EQ(path_hash(k, open_name(k, a)), path_hash(k, open_name(k, b)));
  // Opening does not normalise: a name sealed raw in decomposed form opens as it was.
  EXPECT_EQ(open_name(k, seal(k.name(), bytes_of(nfd))), nfd);
}

TEST(Seal, OpenNameChecks) {
  VaultKeys k = keys_of(9);
  // An empty reason marks a path that must open unchanged. A drive component is one letter and a
  // colon, so "1:" and "ab:" pass. Texts holding a NUL are built with an explicit length, since a
  // plain literal would end at it.
  struct Case {
    std::string text, reason;
  } cases[] = {
      {"", "empty"},
      {"/a", "absolute"},
      {"a//b", "has an empty component"},
      {"a/", "has an empty component"},
      {"a/./b", "has a . or .. component"},
      {"../a", "has a . or .. component"},
      {"a/..", "has a . or .. component"},
      {"c:/x", "has a Windows drive-letter component"},
      {"C:", "has a Windows drive-letter component"},
      {"a/Z:/b", "has a Windows drive-letter component"},
      {"a\\b", "contains a backslash; vault paths are /-separated"},
      {std::string("a\0b", 3), "contains a NUL byte"},
      {"\xff.md", "not valid UTF-8"},
      // Precedence: NUL before backslash, backslash before absolute, components left to right.
      {std::string("a\\\0", 3), "contains a NUL byte"},
      {"/a\\b", "contains a backslash; vault paths are /-separated"},
      {"a//./b", "has an empty component"},
      {"./a//b", "has a . or .. component"},
      {"1:/a", ""},
      {"a/.b", ""},
      {"ab:/c", ""},
      {"a/b.md", ""},
      {"...", ""},
  };
  for (const auto& c : cases) {
    // Sealing the raw text with the name key goes around seal_name, so what is tested is
    // open_name's own checking after a successful decryption.
    Bytes sealed = seal(k.name(), bytes_of(c.text));
    if (c.reason.empty()) {
      EXPECT_EQ(open_name(k, sealed), c.text);
    } else {
      EXPECT_EQ(message_of([&] { open_name(k, sealed); }), "invalid sealed path: " + c.reason) << c.text;
    }
  }
  // A blob error passes through as it is.
  EXPECT_EQ(message_of([&] { open_name(k, seal(k.content(), bytes_of("a.md"))); }),
            "invalid sealed blob: authentication failed");
}
