// Markdown parser options whose frontmatter block ends where the property reader says.
#include "core/fm/extent.hpp"

#include "core/fm/edit.hpp"

namespace norv::fm {

markdown::Options with_frontmatter(markdown::Options options, std::string_view text) {
  options.metadata_block = true;
  options.caller_metadata = true;
  options.metadata = {};
  // The parser's offsets are 32-bit; a longer text is cut there, so a block past that is none.
  if (auto b = FmEdit::block(text); b && text.size() <= 0xfffffff0u)
    options.metadata = {static_cast<std::uint32_t>(b->first), static_cast<std::uint32_t>(b->second),
                        static_cast<std::uint32_t>(FmEdit::body_start(text))};
  return options;
}

}  // namespace norv::fm
