// Reading a salt from its text form.
#include "sync/enrol.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

using norv::sync::enrol::parse_salt;

TEST(ParseSalt, Cases) {
  std::string hex32 = "00112233445566778899AABBCCDDEEFF";
  norv::crypto::Salt want = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  std::string len = "invalid salt: a salt is 16 bytes, so 32 hex characters; got ";
  struct Case {
    std::string text, error;
  } cases[] = {
      {hex32, ""},
      {"  " + hex32 + "\n", ""},
      {"\xe2\x80\x83" + hex32 + "\t", ""},  // Unicode white space is trimmed too
      {"00112233445566778899aabbccddeeff", ""},
      {hex32.substr(0, 31), len + "31"},
      {hex32 + "0", len + "33"},
      {"", len + "0"},
      {"  \n", len + "0"},
      {"0011223344556677 8899AABBCCDDEEF", "invalid salt: a salt is hex"},
      {hex32.substr(0, 31) + "g", "invalid salt: a salt is hex"},
      {"+" + hex32.substr(0, 31), "invalid salt: a salt is hex"},
      {"0x" + hex32.substr(0, 30), "invalid salt: a salt is hex"},
      {"\xc3\xa9" + hex32.substr(0, 30), "invalid salt: a salt is hex"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(parse_salt(c.text), want) << c.text;
      continue;
    }
    try {
      parse_salt(c.text);
      ADD_FAILURE() << "parsed " << c.text;
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.message(), c.error) << c.text;
    }
  }
}
