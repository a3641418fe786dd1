// Content ids and hex: the text form both ways and the reader's error texts.
#include "proto/cas.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/text/hex.hpp"

using norv::proto::ValueError;
using norv::proto::cas::Cid;

namespace {
// Returns the message of the ValueError that from_hex throws, or "(read)" when the text is
// accepted. Another exception type would escape and fail the test.
std::string read_error(std::string_view t) {
  try {
    Cid::from_hex(t);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "(read)";
}
}  // namespace

TEST(Hex, Bytes) {
  std::vector<uint8_t> none, some = {0x00, 0x0f, 0xa2, 0xff};
  EXPECT_EQ(norv::text::hex_lower(none), "");
  // Each byte gives two digits, high half first, with leading zeros kept: 0x0f becomes "0f".
  EXPECT_EQ(norv::text::hex_lower(some), "000fa2ff");
}

TEST(Cid, TextForms) {
  Cid zero;
  EXPECT_EQ(zero.to_hex(), std::string(64, '0'));
  EXPECT_EQ(Cid::from_hex(zero.to_hex()), zero);
  std::string lower = "00ff10a2" + std::string(56, 'c');
  std::string upper = "00FF10A2" + std::string(56, 'C');
  Cid c = Cid::from_hex(upper);
  EXPECT_EQ(c, Cid::from_hex(lower));
  EXPECT_EQ(c.to_hex(), lower);
  EXPECT_EQ(c.short_form(), "cid:00ff10a2");
  std::unordered_set<Cid> set = {c, zero, c};
  // c goes in twice and counts once, so the hash and the equality of Cid have to agree.
  EXPECT_EQ(set.size(), 2u);
}

TEST(Cid, ReaderErrors) {
  std::string ok(64, 'a');
  struct Case {
    std::string text, error;
  } cases[] = {
      {std::string(66, 'a'), "expected 64 hex characters, got 66"},
      {"", "expected 64 hex characters, got 0"},
      {std::string(63, 'a') + "\xc3\xa9", "expected 64 hex characters, got 65"},
      {std::string(63, 'a') + "g", "expected hex"},
      {"+" + std::string(63, 'a'), "expected hex"},
      {std::string(31, 'a') + " " + std::string(32, 'a'), "expected hex"},
      {std::string(62, 'a') + "\xc3\xa9", "expected hex"},
  };
  // Length is counted in bytes and checked first: 63 letters plus a two-byte character give 65,
  // while 62 plus the same character make 64 and reach the digit check.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
  EXPECT_EQ(read_error(ok), "(read)");
}
