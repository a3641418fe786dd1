// Lower-case hexadecimal, the text form of content ids, path hashes, salts and key hashes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace norv::proto {

// Two characters from "0123456789abcdef" per byte, high nibble first.
std::string hex(std::span<const uint8_t> bytes);
// The value of one hexadecimal digit of either case, or -1.
int hex_digit(char c);

}  // namespace norv::proto
