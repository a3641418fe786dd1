// Standard base64 (RFC 4648: "+" and "/", "=" padding): the writer, and the strict reader that
// accepts only the canonical form, for secrets and wrapped keys read from the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norv::text {

std::string base64_encode(std::span<const uint8_t> bytes);

// Room the strict reader needs for `text`: its decoded length at most.
inline size_t base64_max_decoded(std::string_view text) { return text.size() / 4 * 3; }

// Decodes `text` into `out` (base64_max_decoded bytes of room) and returns the decoded length;
// nullopt unless the text is canonical: a multiple of 4 characters, all of the standard alphabet,
// padded with at most two "=" at the end only, and zero in the bits the padding leaves unused.
// Writes only into `out`, so a caller decoding a secret holds every copy.
std::optional<size_t> base64_decode_strict(std::string_view text, uint8_t* out);

}  // namespace norv::text
