// Wiki links `[[target]]`, `[[target|text]]` and embeds `![[target]]`: one line, no nested
// bracket, a non-empty target; the target is the raw text before the first pipe.
#include "core/markdown/internal.hpp"

namespace norv::markdown::detail {

bool scan_wikilink(std::string_view s, std::size_t inner, std::size_t& close, std::size_t& pipe) {
    pipe = std::string_view::npos;
    std::size_t i = inner;
    while (i + 1 < s.size()) {
        char c = s[i];
        if (c == ']' && s[i + 1] == ']') break;
        if (is_line_end(c) || c == '[') return false;
        if (c == '|' && pipe == std::string_view::npos) pipe = i;
        ++i;
    }
    if (i + 1 >= s.size()) return false;
    close = i;
    std::size_t target_end = pipe == std::string_view::npos ? close : pipe;
    return target_end > inner;
}

}  // namespace norv::markdown::detail
