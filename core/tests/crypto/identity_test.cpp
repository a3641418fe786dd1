// Identity texts and wrapped space keys, with the fixture's PyNaCl boxes.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/identity/wire.hpp"
#include "core/tests/crypto/support.hpp"
#include "core/text/base64.hpp"

using namespace norv;
using namespace norv::crypto::test;

namespace {

// Runs f and returns the message of the Error it throws. A call that succeeds gives "(no error)",
// which equals none of the expected messages, so a missing failure shows up as a mismatch; an
// exception of another type escapes and fails the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

// The buffer starts at the decoder's upper bound and is then cut to the count it reports. Text the
// strict reader refuses makes value() throw, so callers pass only well-formed base64.
std::vector<uint8_t> unbase64(std::string_view t) {
  std::vector<uint8_t> out(text::base64_max_decoded(t));
  out.resize(text::base64_decode_strict(t, out.data()).value());
  return out;
}

const nlohmann::json& id() { return vectors()["identity"]; }

}  // namespace

TEST(Identity, SecretTexts) {
  std::string good = id()["secret"];
  // 64 bytes take 22 groups of four, 88 characters, and end in "==". The fixed positions below
  // rely on this: characters 86 and 87 are the padding.
  ASSERT_EQ(good.size(), 88u);
  std::string bad = "invalid identity secret: not standard base64";
  std::vector<uint8_t> b32(32, 7), b63(63, 1), b65(65, 1);
  std::string url = good;
  // '-' and '_' stand for '+' and '/' in the URL-safe alphabet, which the strict reader must
  // refuse.
  url[10] = '-';
  std::string url2 = good;
  url2[11] = '_';
  // The last digit before "==" carries 4 unused bits; setting one is not canonical.
  std::string loose = good;
  loose[85] = loose[85] == 'w' ? 'x' : 'w';
  // An empty message marks the text that must be accepted. The empty text is valid base64 for zero
  // bytes, so it fails on length, not on encoding.
  struct Case {
    std::string text, message;
  } cases[] = {
      {good, ""},
      {good + "\n", bad},
      {" " + good, bad},
      {good.substr(0, 86), bad},
      {good.substr(0, 87), bad},
      {url, bad},
      {url2, bad},
      {loose, bad},
      {good.substr(0, 40) + "=" + good.substr(41), bad},
      {"", "invalid identity secret: 0 bytes, not 64"},
      {text::base64_encode(b32), "invalid identity secret: 32 bytes, not 64"},
      {text::base64_encode(b63), "invalid identity secret: 63 bytes, not 64"},
      {text::base64_encode(b65), "invalid identity secret: 65 bytes, not 64"},
  };
  for (const auto& c : cases) {
    if (c.message.empty()) {
      EXPECT_EQ(hex(identity::wire::identity(c.text).public_key()), id()["public"]);
    } else {
      EXPECT_EQ(message_of([&] { identity::wire::identity(c.text); }), c.message) << c.text;
    }
  }
}

TEST(Identity, Base64WriterAndStrictReaderAgree) {
  // Lengths 0 to 69 cover each remainder modulo 3, so texts with no, one and two padding
  // characters are all written and read back. For n = 4 the size is (4 + 2) / 3 * 4 = 8.
  for (size_t n = 0; n < 70; ++n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 37 + n);
    std::string t = text::base64_encode(b);
    EXPECT_EQ(t.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(unbase64(t), b) << n;
  }
  std::vector<uint8_t> k32(32, 0xab);
  EXPECT_EQ(text::base64_encode(k32).size(), 44u);
}

TEST(Identity, UnwrapOpensTheMasterKey) {
  identity::IdentityKeys keys = identity::wire::identity(std::string(id()["secret"]));
  // unwrap takes the raw box, so the base64 is removed here first; space_keys, used below, takes
  // the text itself.
  crypto::Secret master = keys.unwrap(unbase64(std::string(id()["wrapped"])));
  EXPECT_EQ(hex(master.bytes()), id()["space_master"]);
}

TEST(Identity, WrappedKeyFailures) {
  identity::IdentityKeys keys = identity::wire::identity(std::string(id()["secret"]));
  identity::IdentityKeys other = identity::wire::identity(std::string(id()["other"]));
  std::string wrapped = id()["wrapped"];
  std::vector<uint8_t> raw = unbase64(wrapped);
  std::string altered_text;
  {
    std::vector<uint8_t> altered = raw;
    altered[40] ^= 1;
    altered_text = text::base64_encode(altered);
  }
  // A sealed box adds 48 bytes, a 32-byte ephemeral public key and a 16-byte tag, so 47 bytes
  // cannot hold even an empty message.
  std::vector<uint8_t> short47(raw.begin(), raw.begin() + 47);
  // Wrong recipient, altered bytes and a box too short to open share this one message. Bad base64
  // and a box that opens to the wrong length keep their own.
  std::string not_yours = "invalid wrapped space key: it is not addressed to this identity, or was altered";
  struct Case {
    const identity::IdentityKeys* who;
    std::string text, message;
  } cases[] = {
      {&other, wrapped, not_yours},
      {&keys, std::string(id()["wrapped_elsewhere"]), not_yours},
      {&keys, altered_text, not_yours},
      {&keys, text::base64_encode(short47), not_yours},
      {&keys, "", not_yours},
      {&keys, std::string(id()["wrapped_16"]), "invalid wrapped space key: opened to 16 bytes, not 32"},
      {&keys, wrapped.substr(0, wrapped.size() - 1), "invalid wrapped space key: not standard base64"},
      {&keys, wrapped + "\n", "invalid wrapped space key: not standard base64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of([&] { identity::wire::space_keys(*c.who, c.text); }), c.message) << c.text;
}
