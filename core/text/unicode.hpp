// Unicode character properties and case mapping (ICU underneath) for the scanners that work on
// UTF-8 text: decoding, White_Space, Alphabetic, numeric categories and full lower-casing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norv::text {

// Decodes the character at s[i]; returns its byte length (at least 1; an ill-formed byte decodes
// as U+FFFD with length 1).
size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp);
void append_utf8(std::string& out, uint32_t cp);
// Decodes by the lead byte alone, for text already known to be UTF-8: a lead byte without room
// for its sequence is taken as one raw byte (its own value), never as U+FFFD.
size_t decode_utf8_lenient(std::string_view s, size_t i, char32_t& cp);
// Byte length of the well-formed UTF-8 character at s[i] (no overlongs, surrogates or values
// past U+10FFFF), or 0 when it is ill-formed.
size_t utf8_len(std::string_view s, size_t i);
bool valid_utf8(std::string_view s);

// How the bytes of an ill-formed sequence become U+FFFD when text has to be made valid.
enum class Replace {
  EachByte,        // one U+FFFD per ill-formed byte
  MaximalSubpart,  // one per maximal subpart of a sequence (the Unicode recommendation)
  WholeRun,        // one per bad byte together with the continuation bytes that follow it
};
// `s` with every ill-formed sequence replaced; well-formed text comes back unchanged.
std::string lossy_utf8(std::string_view s, Replace how);

// Unicode normalisation form C. Text already in NFC comes back unchanged, ill-formed bytes
// included when their U+FFFD reading is NFC; otherwise those bytes are read as U+FFFD.
std::string nfc(std::string_view s);
// Whether nfc(s) is `s` itself, told without making the normal form (valid UTF-8 only).
bool is_nfc(std::string_view s);

// NFC for secrets: every buffer the text passes through, the result included, comes from
// `alloc` (asked for a byte count, it returns that many writable bytes the caller owns and wipes),
// so no copy is left where the caller cannot overwrite it. Ill-formed bytes read as U+FFFD.
// Returns the normalised text inside the last buffer, or nullopt when a text that is not ASCII
// is too long for the normaliser's buffers (over 715,827,882 bytes).
std::optional<std::string_view> nfc_into(std::string_view s, const std::function<uint8_t*(size_t)>& alloc);

// ASCII A-Z to a-z; every other byte unchanged (keywords, not user text).
std::string ascii_lower(std::string_view s);
// Equal but for ASCII case.
bool ascii_iequal(std::string_view a, std::string_view b);

bool is_white_space(uint32_t cp);
bool is_alphabetic(uint32_t cp);
// General categories Nd, Nl and No.
bool is_numeric(uint32_t cp);
inline bool is_alnum(uint32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

// Full Unicode lower-case mapping, without locale.
std::string to_lower(std::string_view s);
void append_lower(std::string& out, uint32_t cp);
std::string to_upper(std::string_view s);
// First character upper-cased (full mapping), the rest lower-cased.
std::string title_case(std::string_view word);

}  // namespace norv::text
