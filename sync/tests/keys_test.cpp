// The two Crypto implementations: content ids, sealing and opening, key hashes, and the epoch
// trial of a shared space's keys.
#include "sync/keys.hpp"

#include <gtest/gtest.h>

#include "core/crypto/seal.hpp"

using namespace norv;
using namespace norv::sync;
namespace serr = norv::sync::error;

namespace {

VaultKeys keys_of(uint8_t fill) {
  std::array<uint8_t, 32> master;
  master.fill(fill);
  return VaultKeys::from_master(master);
}

std::map<uint32_t, VaultKeys> epochs(std::initializer_list<uint32_t> held) {
  std::map<uint32_t, VaultKeys> m;
  for (uint32_t e : held) m.emplace(e, keys_of(uint8_t(10 + e)));
  return m;
}

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The message of the sync error `f` throws.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const serr::Error& e) {
    return e.message();
  }
  return "(opened)";
}

const std::string damaged_text = "invalid sealed blob: authentication failed";
const std::string missing_text = "a blob of this shared space is sealed under a key epoch this device does not hold yet";

}  // namespace

TEST(VaultCrypto, SealsAndOpensUnderTheContentKey) {
  VaultCrypto c(keys_of(1));
  std::string text = "hello";
  Cid id = c.content_id(bytes(text));
  EXPECT_EQ(id, Cid(crypto::content_id(c.keys().content(), bytes(text))));
  crypto::Bytes sealed = c.seal(bytes(text));
  EXPECT_EQ(c.open_blob(id, sealed), crypto::Bytes(text.begin(), text.end()));
  EXPECT_EQ(c.key_hash(), crypto::sha256(c.keys().id()));

  Cid other = c.content_id(bytes("other"));
  EXPECT_EQ(failure([&] { c.open_blob(other, sealed); }),
            "blob " + other.short_form() + " does not match the content id that named it");
  crypto::Bytes bad = sealed;
  bad[14] ^= 4;
  try {
    c.open_blob(id, bad);
    ADD_FAILURE();
  } catch (const serr::Error& e) {
    EXPECT_EQ(e.kind(), serr::Kind::Core);
    EXPECT_EQ(e.message(), damaged_text);
  }
  crypto::Bytes b27(27);
  EXPECT_EQ(failure([&] { c.open_blob(id, b27); }),
            "invalid sealed blob: 27 bytes is shorter than the 28-byte nonce and tag");
}

TEST(EpochKeys, MakeNeedsTheCurrentEpoch) {
  EXPECT_EQ(failure([] { EpochKeys::make(3, epochs({1, 2})); }),
            "this device holds no key for epoch 3 of this shared space yet");
  EXPECT_EQ(failure([] { EpochKeys::make(0, {}); }), "this device holds no key for epoch 0 of this shared space yet");
  EpochKeys k = EpochKeys::make(2, epochs({0, 1, 2}));
  EXPECT_EQ(k.current(), 2u);
  EXPECT_EQ(failure([&] { k.keys_for(7); }), "this device holds no key for epoch 7 of this shared space yet");
}

TEST(EpochKeys, OpenBlobTriesEpochs) {
  std::string text = "a note";
  // Sealed under the keys of one epoch (by its fill), named by that epoch's content id.
  auto sealed_under = [&](uint32_t epoch) {
    VaultCrypto c(keys_of(uint8_t(10 + epoch)));
    return std::pair{c.content_id(bytes(text)), c.seal(bytes(text))};
  };
  struct Case {
    uint32_t current;
    std::initializer_list<uint32_t> held;
    uint32_t sealed_by;
    bool damage;
    std::string outcome;
  } cases[] = {
      {2, {0, 1, 2}, 2, false, "(opened)"},
      {2, {0, 1, 2}, 0, false, "(opened)"},  // after epochs 2 and 1 failed
      {2, {0, 1, 2}, 1, false, "(opened)"},
      {2, {0, 1, 2, 5}, 5, false, "(opened)"},  // a held epoch past the current is tried too
      {2, {0, 1, 2}, 0, true, damaged_text},
      {2, {1, 2}, 1, true, missing_text},  // epoch 0 is not held
      {2, {1, 2}, 0, false, missing_text},
      {0, {0}, 0, true, damaged_text},
      {2, {0, 2}, 1, false, missing_text},
  };
  for (const auto& c : cases) {
    EpochKeys k = EpochKeys::make(c.current, epochs(c.held));
    auto [id, sealed] = sealed_under(c.sealed_by);
    if (c.damage) sealed.back() ^= 1;
    std::string got = failure([&, &id = id, &sealed = sealed] {
      EXPECT_EQ(k.open_blob(id, sealed), crypto::Bytes(text.begin(), text.end()));
    });
    EXPECT_EQ(got, c.outcome) << "current " << c.current << " sealed by " << c.sealed_by;
  }
}

TEST(EpochKeys, MismatchStopsTheTrial) {
  // The blob opens under epoch 1 (and epoch 0, which holds the same keys) to bytes of another
  // content id: the first epoch that opens decides, so this is a mismatch, not a blob that no
  // epoch opened.
  std::map<uint32_t, VaultKeys> m = epochs({0, 2});
  m.emplace(1, keys_of(10));  // epoch 1 holds the same keys as epoch 0
  EpochKeys k = EpochKeys::make(2, std::move(m));
  VaultCrypto c0(keys_of(10));
  crypto::Bytes sealed = c0.seal(bytes("x"));
  Cid wrong = c0.content_id(bytes("y"));
  EXPECT_EQ(failure([&] { k.open_blob(wrong, sealed); }),
            "blob " + wrong.short_form() + " does not match the content id that named it");
  // Under the current epoch a mismatch fails before any other epoch is tried.
  VaultCrypto c2(keys_of(12));
  crypto::Bytes current = c2.seal(bytes("x"));
  EXPECT_EQ(failure([&] { k.open_blob(wrong, current); }),
            "blob " + wrong.short_form() + " does not match the content id that named it");
}

TEST(EpochKeys, ContentIdsSealsAndKeyHashFollowTheCurrentEpoch) {
  EpochKeys k1 = EpochKeys::make(1, epochs({0, 1}));
  EpochKeys k0 = EpochKeys::make(0, epochs({0, 1}));
  VaultCrypto v1(keys_of(11));
  EXPECT_EQ(k1.key_hash(), v1.key_hash());
  EXPECT_NE(k1.key_hash(), k0.key_hash());
  EXPECT_EQ(k1.content_id(bytes("z")), v1.content_id(bytes("z")));
  crypto::Bytes s = k1.seal(bytes("z"));
  EXPECT_EQ(v1.open_blob(v1.content_id(bytes("z")), s), crypto::Bytes{'z'});
}
