// Lower-case hexadecimal, the text form of content ids, path hashes, salts and key hashes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace norv::proto {

// Two characters from "0123456789abcdef" per byte, high nibble first.
std::string hex(std::span<const uint8_t> bytes);

}  // namespace norv::proto
