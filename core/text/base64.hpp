// Standard base64 (RFC 4648: "+" and "/", "=" padding): the writer; the strict reader that
// accepts only the canonical form, for secrets and wrapped keys read from the environment; and
// the lenient reader the sync protocol's byte fields have always been read with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norv::text {

std::string base64_encode(std::span<const uint8_t> bytes);

// The value of one character of the standard alphabet, or -1 (for "=" too).
int base64_digit(char c);

// Room the strict reader needs for `text`: its decoded length at most.
inline size_t base64_max_decoded(std::string_view text) { return text.size() / 4 * 3; }

// Decodes `text` into `out` (base64_max_decoded bytes of room) and returns the decoded length;
// nullopt unless the text is canonical: a multiple of 4 characters, all of the standard alphabet,
// padded with at most two "=" at the end only, and zero in the bits the padding leaves unused.
// Writes only into `out`, so a caller decoding a secret holds every copy.
std::optional<size_t> base64_decode_strict(std::string_view text, uint8_t* out);

// Decodes `text` into `out` up to the first "=" (whatever follows it is ignored), padded or not,
// any length, bits short of a whole byte dropped; false on a character outside the alphabet
// before that "=".
bool base64_decode_lenient(std::string_view text, std::vector<uint8_t>& out);

}  // namespace norv::text
