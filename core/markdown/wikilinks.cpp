// Reading one wiki link or embed, the grammar the parser and the raw-text scanners share.
#include "core/markdown/wikilinks.hpp"

namespace norv::markdown {

std::optional<WikiLink> wikilink_at(std::string_view s, std::size_t open) {
    if (open + 1 >= s.size() || s[open] != '[' || s[open + 1] != '[') return std::nullopt;
    std::size_t j = s.find_first_of("[]\n", open + 2);
    if (j == std::string_view::npos || j + 1 >= s.size() || s[j] != ']' || s[j + 1] != ']') return std::nullopt;
    WikiLink l;
    l.open = open;
    l.close = j;
    l.pipe = s.substr(0, j).find('|', open + 2);
    return l;
}

std::optional<WikiLink> find_wikilink(std::string_view s, std::size_t from) {
    for (std::size_t i = from;;) {
        std::size_t lb = s.find("[[", i);
        if (lb == std::string_view::npos) return std::nullopt;
        if (auto l = wikilink_at(s, lb)) return l;
        i = lb + 1;
    }
}

}  // namespace norv::markdown
