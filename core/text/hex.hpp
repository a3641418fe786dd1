// Hexadecimal digits both ways, and the percent-encoding built on them: the one place that
// spells out the alphabet or reads a digit's value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norv::text {

namespace detail {
constexpr std::array<int8_t, 256> kHexValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int c = 0; c < 10; ++c) t[size_t('0' + c)] = int8_t(c);
  for (int c = 0; c < 6; ++c) t[size_t('a' + c)] = t[size_t('A' + c)] = int8_t(10 + c);
  return t;
}();
}  // namespace detail

// The value of one hexadecimal digit of either case, or -1. Inline, by table: the readers of
// state files and commits call it for every character of thousands of ids.
inline int hex_digit(char c) { return detail::kHexValues[static_cast<unsigned char>(c)]; }
// The value of `c` as a digit of `radix` (2 to 16; letters of either case), or -1: for readers
// that take decimal and hexadecimal numbers with one loop.
int radix_digit(char c, int radix);

// Whether every character is a digit or one of a-f (true for "").
bool is_lower_hex(std::string_view s);

// The lower-case digit of a value 0 to 15.
char lower_hex_digit(unsigned nibble);

// Two characters per byte, high nibble first: "0123456789abcdef" or "0123456789ABCDEF".
std::string hex_lower(std::span<const uint8_t> bytes);
std::string hex_upper(std::span<const uint8_t> bytes);
void append_hex_lower(std::string& out, uint8_t byte);
void append_hex_upper(std::string& out, uint8_t byte);

// Reads exactly 2 * out.size() digits of either case into `out`; false (out partly written) when
// the length differs or a character is no hex digit.
bool hex_decode_exact(std::string_view text, std::span<uint8_t> out);
// Reads an even number of digits of either case; nullopt for an odd length or a non-hex byte.
std::optional<std::vector<uint8_t>> hex_decode(std::string_view text);
// The value of 1 to 8 digits of either case, as in "\u00e9"; nullopt when empty, longer, or when
// any character is no hex digit.
std::optional<uint32_t> hex_value(std::string_view digits);

// Percent-encodes every byte but the unreserved ASCII letters, digits and "-._~" and the bytes of
// `also_keep` (such as "/" for a whole path), with upper-case digits: "a b" is "a%20b".
std::string percent_encode(std::string_view s, std::string_view also_keep = {});
// Decodes each "%" followed by two hex digits of either case to its byte; any other "%" stays as
// it is. Nothing when `s` holds no escape, or when the bytes decoded are no valid UTF-8 text or
// hold a NUL: such a text is kept as written.
std::optional<std::string> percent_decode(std::string_view s);

}  // namespace norv::text
