// Task-list items: an item whose first paragraph opens with `[ ]`, `[x]` or `[X]` and a blank.
#include "core/markdown/internal.hpp"

namespace norv::markdown::detail {

void task_detect(Parser& p, std::uint32_t item) {
    std::uint32_t para = p.nodes[item].first;
    if (para == NIL || p.nodes[para].type != NT::Paragraph) return;
    Node& pn = p.nodes[para];
    if (pn.start_line != p.nodes[item].start_line) return;
    std::string_view c = pn.content;
    if (c.size() < 3 || c[0] != '[' || c[2] != ']') return;
    char m = c[1];
    if (m != ' ' && m != 'x' && m != 'X') return;
    // The marker needs a blank after it on its line; the rest may be empty.
    if (c.size() == 3 || !is_space_or_tab(c[3])) return;
    std::size_t k = 3;
    while (k < c.size() && is_space_or_tab(c[k])) ++k;
    std::uint32_t mark = p.new_node(NT::TaskMarker, p.map_start(pn, 0), p.map_start(pn, 0) + 3);
    p.nodes[mark].checked = m != ' ';
    p.nodes[mark].open = false;
    p.append_child(para, mark);
    p.nodes[para].skip = static_cast<std::uint32_t>(k);
}

}  // namespace norv::markdown::detail
