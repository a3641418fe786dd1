// The frontmatter block as the Markdown parser takes it: the renderer and every other reader of
// a note's events see the block end, and the body begin, where the property reader says.
#pragma once

#include <string_view>

#include "core/markdown/parser.hpp"

namespace norv::fm {

// `options` with metadata_block on and the block of FmEdit::block (none when it finds none).
markdown::Options with_frontmatter(markdown::Options options, std::string_view text);

}  // namespace norv::fm
