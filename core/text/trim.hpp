// Trimming by the Unicode White_Space property (not just ASCII blanks).
#pragma once

#include <string_view>

namespace norv::text {

// Length in bytes of the white-space character at the start of `s`, or 0.
size_t ws_prefix_len(std::string_view s);
std::string_view trim_unicode_ws(std::string_view s);
std::string_view trim_start_unicode_ws(std::string_view s);
std::string_view trim_end_unicode_ws(std::string_view s);
// Trims only the C locale's blanks (space, \t, \n, \r, \f, \v): for machine-written values such
// as numbers in settings, where other white space is not a separator.
std::string_view trim_ascii_ws(std::string_view s);

}  // namespace norv::text
