// Hex digits both ways and percent-encoding: the case and length rules every reader relies on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/text/base64.hpp"
#include "core/text/hex.hpp"

using namespace norv::text;

TEST(Hex, Digits) {
  struct Case { char c; int hex; int decimal; };
  // The characters '/', ':', '@', '`', 'g' and 'G' sit directly beside the accepted ASCII ranges,
  // so an off-by-one bound fails here. '\xc3' is negative where char is signed, which catches code
  // that indexes a table with the raw char.
  for (auto c : {Case{'0', 0, 0}, Case{'9', 9, 9}, Case{'a', 10, -1}, Case{'f', 15, -1}, Case{'A', 10, -1},
                 Case{'F', 15, -1}, Case{'g', -1, -1}, Case{'G', -1, -1}, Case{'/', -1, -1}, Case{':', -1, -1},
                 Case{'@', -1, -1}, Case{'`', -1, -1}, Case{' ', -1, -1}, Case{'\0', -1, -1}, Case{'\xc3', -1, -1}}) {
    EXPECT_EQ(hex_digit(c.c), c.hex) << int(c.c);
    EXPECT_EQ(radix_digit(c.c, 16), c.hex) << int(c.c);
    EXPECT_EQ(radix_digit(c.c, 10), c.decimal) << int(c.c);
  }
  EXPECT_EQ(radix_digit('7', 8), 7);
  EXPECT_EQ(radix_digit('8', 8), -1);
}

TEST(Hex, EncodeKeepsItsCase) {
  const std::vector<uint8_t> bytes{0x00, 0x0f, 0xa2, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa2ff");
  EXPECT_EQ(hex_upper(bytes), "000FA2FF");
  EXPECT_EQ(hex_lower({}), "");
  // Starting from "x" shows that the append functions add to the string instead of replacing it.
  std::string out = "x";
  append_hex_lower(out, 0xab);
  append_hex_upper(out, 0xcd);
  EXPECT_EQ(out, "xabCD");
  EXPECT_EQ(lower_hex_digit(11), 'b');
}

TEST(Hex, Decode) {
  using Bytes = std::vector<uint8_t>;
  struct Case { const char* in; std::optional<Bytes> want; };
  // Empty text decodes to an empty vector, which differs from nullopt, the answer for an odd
  // length or any non-digit, including signs, spaces and an "0x" prefix.
  for (const auto& c : {Case{"", Bytes{}}, Case{"00ff", Bytes{0x00, 0xff}}, Case{"aBcD", Bytes{0xab, 0xcd}},
                        Case{"ABCDEF", Bytes{0xab, 0xcd, 0xef}}, Case{"abc", std::nullopt}, Case{"0g", std::nullopt},
                        Case{"+1", std::nullopt}, Case{" 1", std::nullopt}, Case{"1 ", std::nullopt},
                        Case{"0x", std::nullopt}, Case{"\xc3\xa9", std::nullopt}}) {
    EXPECT_EQ(hex_decode(c.in), c.want) << '"' << c.in << '"';
  }
}

TEST(Hex, DecodeExactLength) {
  uint8_t two[2] = {};
  EXPECT_TRUE(hex_decode_exact("0aF0", two));
  EXPECT_EQ(two[0], 0x0a);
  EXPECT_EQ(two[1], 0xf0);
  // Two bytes need exactly four digits, so shorter and longer text both fail; "0aFg" has the right
  // length but a bad last digit.
  for (const char* bad : {"", "0a", "0af", "0aF00", "0aF00a", "0aFg"}) EXPECT_FALSE(hex_decode_exact(bad, two)) << bad;
  EXPECT_TRUE(hex_decode_exact("", std::span<uint8_t>{}));
}

TEST(Hex, Value) {
  struct Case { const char* in; std::optional<uint32_t> want; };
  // Unlike hex_decode, an odd number of digits is fine here. ffffffff is the largest value that
  // fits 32 bits; 100000000 must give nullopt, not wrap round to 0.
  for (auto c : {Case{"00e9", 0xe9}, Case{"D83D", 0xd83d}, Case{"f", 0xf}, Case{"ffffffff", 0xffffffffu},
                 Case{"", std::nullopt}, Case{"100000000", std::nullopt}, Case{"12g4", std::nullopt},
                 Case{"-1", std::nullopt}}) {
    EXPECT_EQ(hex_value(c.in), c.want) << '"' << c.in << '"';
  }
}

TEST(Hex, PercentEncode) {
  struct Case { const char* in; const char* also_keep; const char* want; };
  // Letters, digits and "-._~" stay as they are, and also_keep adds to that set, which is how "/"
  // survives in the second case. Other characters are escaped byte by byte in upper case, so the
  // two-byte "\xc3\xbc" becomes "%C3%BC".
  for (auto c : {Case{"a b/c", "", "a%20b%2Fc"}, Case{"a b/c", "/", "a%20b/c"}, Case{"Az09-._~", "", "Az09-._~"},
                 Case{"\xc3\xbc%", "", "%C3%BC%25"}, Case{"", "/", ""}, Case{"?&=+", "", "%3F%26%3D%2B"}}) {
    EXPECT_EQ(percent_encode(c.in, c.also_keep), c.want) << c.in;
  }
}

TEST(Hex, PercentDecode) {
  struct Case { const char* in; std::optional<std::string> want; };
  // nullopt also covers text in which no escape was decoded, such as "plain" or "100%". A
  // malformed "%" is kept literally when another escape does decode: in "%%41" the first "%" is
  // followed by "%4", which is no hex pair, so it stays and "%41" becomes "A".
  for (auto c : {Case{"My%20Note.md", "My Note.md"}, Case{"Caf%c3%A9", "Caf\xc3\xa9"}, Case{"a%2Fb", "a/b"},
                 Case{"100%", std::nullopt}, Case{"50%25", "50%"}, Case{"%2", std::nullopt}, Case{"%zz%41", "%zzA"},
                 Case{"%%41", "%A"}, Case{"plain", std::nullopt}, Case{"", std::nullopt},
                 // Bytes that are no UTF-8 text, or a NUL, leave the text as written.
                 Case{"Bad%FF", std::nullopt}, Case{"%C3", std::nullopt}, Case{"a%00b", std::nullopt}}) {
    EXPECT_EQ(percent_decode(c.in), c.want) << '"' << c.in << '"';
  }
}

// The lenient reader the sync protocol's byte fields use: unpadded, stops at "=", refuses foreign
// characters only before it.
TEST(Base64, Lenient) {
  using Bytes = std::vector<uint8_t>;
  struct Case { const char* in; std::optional<Bytes> want; };
  // Leftover bits short of a byte are dropped: "Q" carries only 6 bits and gives nothing, while
  // "+/8" carries 18 and gives two bytes.
  for (const auto& c : {Case{"", Bytes{}}, Case{"AAECAw", Bytes{0, 1, 2, 3}}, Case{"AAECAw==", Bytes{0, 1, 2, 3}},
                        Case{"AAECAw=!! x", Bytes{0, 1, 2, 3}}, Case{"Q", Bytes{}}, Case{"+/8", Bytes{0xfb, 0xff}},
                        Case{"AA EC", std::nullopt}, Case{"AA-_", std::nullopt}}) {
    // The vector starts with one byte of value 9, so a decoder that appended instead of replacing
    // would fail the comparison.
    Bytes out{9};
    bool ok = base64_decode_lenient(c.in, out);
    EXPECT_EQ(ok, c.want.has_value()) << c.in;
    if (ok) {
      EXPECT_EQ(out, *c.want) << c.in;
    }
  }
}
