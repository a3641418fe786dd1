// Trimming by the Unicode White_Space property (not just ASCII blanks).
#pragma once

#include <string_view>

namespace norv::text {

// Length in bytes of the white-space character at the start of `s`, or 0.
size_t ws_prefix_len(std::string_view s);
std::string_view trim_unicode_ws(std::string_view s);
std::string_view trim_start_unicode_ws(std::string_view s);
std::string_view trim_end_unicode_ws(std::string_view s);

}  // namespace norv::text
