// Text helpers shared by the frontmatter, schema and configuration code: Unicode white space,
// trimming, and the quoted form of user text inside messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/text/number.hpp"

namespace norv::fm::text {

// Decodes the UTF-8 sequence at i into cp and returns its length (1 for a stray byte).
size_t decode(std::string_view s, size_t i, char32_t& cp);
bool is_space(char32_t cp);  // the Unicode White_Space property
bool is_blank(std::string_view s);  // empty or Unicode white space only
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);
// Leading Unicode white space, in bytes.
size_t leading_space(std::string_view s);

// Numbers in frontmatter text as everywhere else (core/text/number.hpp).
using norv::text::number;

// Splits at LF; a CR right before the LF belongs to the break; nothing after a final LF.
std::vector<std::string_view> lines(std::string_view s);

// Text as shown in messages: in double quotes, with \" \\ \t \r \n \0 and \u{hex} for any other
// control or unprintable character.
std::string quoted(std::string_view s);

}  // namespace norv::fm::text
