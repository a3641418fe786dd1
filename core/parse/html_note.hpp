// HTML notes: the same parsed record as Markdown notes, from a frontmatter block hidden in a
// leading comment and one walk over the HTML tokens.
#pragma once

#include <string_view>

#include "core/types/note.hpp"

namespace norv::parse::html {

types::ParsedNote parse_html(std::string_view text);

}  // namespace norv::parse::html
