// Known answers from the checked-in fixture that scripts/make-crypto-vectors writes with tools
// independent of ours (the argon2 CLI, python3-cryptography, PyNaCl, b3sum) and the published
// HKDF and GCM vectors.
#include <gtest/gtest.h>

#include <cstring>

#include "core/crypto/keys.hpp"
#include "core/crypto/seal.hpp"
#include "core/identity/wire.hpp"
#include "core/platform/random.hpp"
#include "core/tests/crypto/support.hpp"

using namespace norv;
using namespace norv::crypto;
using namespace norv::crypto::test;

namespace {

// The salt is the fixture string's own bytes, not hex. std::copy has no bound of its own, so the
// string must not exceed salt_len; the master key test asserts that the two are equal.
Salt fixture_salt() {
  std::string s = vectors()["argon2"]["salt"];
  Salt salt{};
  std::copy(s.begin(), s.end(), salt.begin());
  return salt;
}

// Compares each sub-key by its role, so two derivations swapped with each other fail even though
// the set of keys is right.
void expect_fixture_subkeys(const VaultKeys& k, const nlohmann::json& want) {
  EXPECT_EQ(hex(k.content()), want["content"]);
  EXPECT_EQ(hex(k.path()), want["path"]);
  EXPECT_EQ(hex(k.name()), want["name"]);
  EXPECT_EQ(hex(k.id()), want["id"]);
}

// Takes the first 32 bytes without reading v.size(), so the vector must hold at least that many.
KeyView key_of(const std::vector<uint8_t>& v) { return KeyView(v.data(), 32); }

}  // namespace

TEST(CryptoVectors, MasterKeyMatchesTheArgon2Cli) {
  const auto& a = vectors()["argon2"];
  ASSERT_EQ(std::string(a["salt"]).size(), salt_len);
  Secret master = master_key(std::string(a["password"]), fixture_salt());
  EXPECT_EQ(hex(master.bytes()), a["master"]);
}

TEST(CryptoVectors, SubKeysAndKeyHashMatchTheIndependentHkdf) {
  // Starts from the fixture's master key and not from the password, so a fault in the HKDF step
  // shows apart from one in Argon2.
  std::vector<uint8_t> master = unhex(std::string(vectors()["argon2"]["master"]));
  VaultKeys k = VaultKeys::from_master(key_of(master));
  expect_fixture_subkeys(k, vectors()["subkeys"]);
  EXPECT_EQ(hex(k.key_hash()), vectors()["key_hash"]);
}

TEST(CryptoVectors, DeriveOfTheDecomposedPasswordGivesTheComposedKeys) {
  // The fixture's password holds a composed "é"; the tool hashed exactly those bytes.
  std::string composed = vectors()["argon2"]["password"];
  std::string decomposed = composed;
  size_t at = decomposed.find("\xc3\xa9");
  // Without the composed é there would be nothing to decompose, and replace would throw on npos.
  ASSERT_NE(at, std::string::npos);
  // Two bytes become three. derive must normalise them back to the composed form before hashing,
  // or all four sub-keys differ.
  decomposed.replace(at, 2, "e\xcc\x81");
  expect_fixture_subkeys(derive(decomposed, fixture_salt()), vectors()["subkeys"]);
}

TEST(CryptoVectors, PasswordIsNotTrimmed) {
  std::string pw = vectors()["argon2"]["password"];
  // Trailing whitespace counts as part of the password, and an empty password is accepted and
  // derives keys of its own.
  for (std::string variant : {pw + " ", pw + "\n", std::string()}) {
    VaultKeys k = derive(variant, fixture_salt());
    EXPECT_NE(hex(k.content()), vectors()["subkeys"]["content"]) << variant;
  }
}

TEST(CryptoVectors, Rfc5869CaseThreeThroughExtractAndFirstBlock) {
  const auto& c = vectors()["hkdf_rfc5869_case3"];
  // This case has an empty salt and info, which matches an extract that takes key material alone.
  // t1 is only the first 32-byte block of the output.
  Secret prk = hkdf::extract(unhex(std::string(c["ikm"])));
  EXPECT_EQ(hex(prk.bytes()), c["prk"]);
  EXPECT_EQ(hex(hkdf::expand_first(prk.view<32>(), "").bytes()), c["t1"]);
}

TEST(CryptoVectors, GcmStandardCasesOpenAndSealByteForByte) {
  for (const auto& c : vectors()["gcm"]) {
    std::vector<uint8_t> key = unhex(std::string(c["key"]));
    std::vector<uint8_t> sealed = unhex(std::string(c["sealed"]));
    std::vector<uint8_t> plain = unhex(std::string(c["plaintext"]));
    EXPECT_EQ(open(key_of(key), sealed), plain) << c["sealed"];
    // With the case's IV as the nonce, sealing gives the standard's ciphertext and tag.
    static std::vector<uint8_t> nonce;
    // The lambda below captures nothing, and can still read the nonce because it is static;
    // assigning here renews it for each case.
    nonce.assign(sealed.begin(), sealed.begin() + nonce_len);
    auto old = platform::random::testing::set_entropy_source([](void* out, size_t n) {
      std::memcpy(out, nonce.data(), n);
      // Reports a refusal unless exactly one nonce is asked for, so sealing that drew any other
      // amount would throw.
      return n == nonce_len;
    });
    Bytes mine = seal(key_of(key), plain);
    // Put back before the comparison, so the next case and later tests draw real entropy again.
    platform::random::testing::set_entropy_source(old);
    EXPECT_EQ(hex(mine), c["sealed"]);
  }
}

TEST(CryptoVectors, ContentIdsMatchB3sumKeyed) {
  std::vector<uint8_t> key = unhex(std::string(vectors()["subkeys"]["content"]));
  for (const auto& c : vectors()["content_ids"]) {
    // The input is rebuilt from a rule and a size and not stored. Under "(7i + 3) mod 256", byte
    // 40 is 283 mod 256 = 27; an unknown rule ends the test.
    std::string rule = c["rule"];
    size_t n = c["size"];
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) {
      if (rule == "abc") data[i] = uint8_t("abc"[i]);
      else if (rule == "i mod 251") data[i] = uint8_t(i % 251);
      else if (rule == "(7i + 3) mod 256") data[i] = uint8_t((i * 7 + 3) % 256);
      else FAIL() << "unknown rule " << rule;
    }
    EXPECT_EQ(hex(content_id(key_of(key), data)), c["cid"]) << rule;
  }
}

TEST(CryptoVectors, WrappedKeyFromPyNaclOpensToItsMasterKey) {
  const auto& id = vectors()["identity"];
  identity::IdentityKeys keys = identity::wire::identity(std::string(id["secret"]));
  EXPECT_EQ(hex(keys.public_key()), id["public"]);
  std::string wrapped = id["wrapped"];
  // space_keys goes from base64 text through the opened master key to the sub-keys in one call, so
  // this covers the whole chain against the fixture.
  VaultKeys space = identity::wire::space_keys(keys, wrapped);
  expect_fixture_subkeys(space, id["space_subkeys"]);
}
