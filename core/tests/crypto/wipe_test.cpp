// Key material is zeroed when it is released: dropped keys, the master key and Argon2's working
// memory of a derivation, identities, and the buffers of failed unwraps and wrong lengths.
#include <gtest/gtest.h>

#include <optional>

#include "core/crypto/keys.hpp"
#include "core/error.hpp"
#include "core/identity/wire.hpp"
#include "core/tests/crypto/support.hpp"
#include "core/text/base64.hpp"

using namespace norv;
using namespace norv::crypto;
using namespace norv::crypto::test;

namespace {
bool all_zero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; });
}
}  // namespace

TEST(Wipe, DroppedVaultKeys) {
  WipeRecorder rec;
  std::array<uint8_t, 32> master;
  master.fill(0x42);
  std::optional<VaultKeys> k = VaultKeys::from_master(master);
  const uint8_t* p = k->content().data();
  ASSERT_FALSE(all_zero({p, 128}));
  k.reset();
  EXPECT_TRUE(rec.wiped(p, 128));
  EXPECT_TRUE(rec.all_zero());
}

TEST(Wipe, MovedKeysAreWipedOnceBySomeOwner) {
  WipeRecorder rec;
  std::array<uint8_t, 32> master;
  master.fill(0x43);
  VaultKeys a = VaultKeys::from_master(master);
  const uint8_t* p = a.content().data();
  {
    VaultKeys b = std::move(a);
    EXPECT_EQ(b.content().data(), p);
  }
  EXPECT_TRUE(rec.wiped(p, 128));
}

TEST(Wipe, DerivationWipesMasterPasswordAndWorkingMemory) {
  WipeRecorder rec;
  Salt salt{};
  {
    Secret m = master_key("pass\xc3\xa9word", salt);
    const uint8_t* p = m.data();
    ASSERT_FALSE(all_zero(m.bytes()));
    rec.wipes.clear();
    {
      Secret gone = std::move(m);
    }
    EXPECT_TRUE(rec.wiped(p, 32));
  }
  rec.wipes.clear();
  std::optional<VaultKeys> k = derive("pass\xc3\xa9word", salt);
  EXPECT_GE(rec.count_of_len(size_t(65536) * 1024), 1u);  // Argon2's memory
  EXPECT_GE(rec.count_of_len(32), 1u);                     // the master key
  // The normalised copy of the 10-byte password.
  EXPECT_TRUE(std::any_of(rec.wipes.begin(), rec.wipes.end(), [](const auto& w) { return w.len == 10 && w.zero; }));
  EXPECT_TRUE(rec.all_zero());
}

TEST(Wipe, IdentityAndFailedUnwraps) {
  const auto& id = vectors()["identity"];
  WipeRecorder rec;
  {
    std::optional<identity::IdentityKeys> keys = identity::wire::identity(std::string(id["secret"]));
    // The decoded 64 bytes (in a buffer of 66) are gone once the identity is built.
    EXPECT_EQ(rec.count_of_len(66), 1u);
    rec.wipes.clear();
    keys.reset();
    EXPECT_EQ(rec.count_of_len(32), 1u);
  }
  rec.wipes.clear();
  std::vector<uint8_t> b32(32, 9);
  EXPECT_THROW(identity::wire::identity(text::base64_encode(b32)), Error);
  EXPECT_EQ(rec.count_of_len(33), 1u);  // the decode buffer of a 32-byte secret

  identity::IdentityKeys keys = identity::wire::identity(std::string(id["secret"]));
  rec.wipes.clear();
  EXPECT_THROW(identity::wire::space_keys(keys, std::string(id["wrapped_elsewhere"])), Error);
  EXPECT_EQ(rec.count_of_len(32), 1u);  // the buffer the box would have opened into
  rec.wipes.clear();
  EXPECT_THROW(identity::wire::space_keys(keys, std::string(id["wrapped_16"])), Error);
  EXPECT_EQ(rec.count_of_len(16), 1u);
  rec.wipes.clear();
  {
    VaultKeys space = identity::wire::space_keys(keys, std::string(id["wrapped"]));
    EXPECT_GE(rec.count_of_len(32), 1u);  // the opened master key
  }
  EXPECT_EQ(rec.count_of_len(128), 1u);
  EXPECT_TRUE(rec.all_zero());
}
