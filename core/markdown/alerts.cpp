// Alert blockquotes: a quote whose first line is `[!NOTE]` (TIP, IMPORTANT, WARNING, CAUTION,
// any case) takes that kind; the marker line is not part of its content.
#include "core/markdown/internal.hpp"

namespace norv::markdown::detail {

// Runs as the quote closes. Its children are closed before it, so the first paragraph's content is
// already built.
void alert_detect(Parser& p, std::uint32_t quote) {
    std::uint32_t para = p.nodes[quote].first;
    if (para == NIL || p.nodes[para].type != NT::Paragraph || p.nodes[para].skip != 0) return;
    Node& pn = p.nodes[para];
    std::string_view c = pn.content;
    if (c.size() < 4 || c[0] != '[' || c[1] != '!') return;
    std::size_t close = c.find(']');
    if (close == std::string_view::npos) return;
    std::string kind;
    for (char ch : c.substr(2, close - 2)) kind += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
    AlertKind k;
    if (kind == "NOTE") k = AlertKind::Note;
    else if (kind == "TIP") k = AlertKind::Tip;
    else if (kind == "IMPORTANT") k = AlertKind::Important;
    else if (kind == "WARNING") k = AlertKind::Warning;
    else if (kind == "CAUTION") k = AlertKind::Caution;
    else return;
    std::size_t i = close + 1;
    while (i < c.size() && is_space_or_tab(c[i])) ++i;
    // Other text on the marker line, as in `[!NOTE] Title`, leaves the quote an ordinary one.
    if (i < c.size() && !is_line_end(c[i])) return;
    p.nodes[quote].alert = k;
    if (i < c.size() && c[i] == '\r') ++i;
    if (i < c.size() && c[i] == '\n') ++i;
    bool rest = false;
    for (std::size_t j = i; j < c.size(); ++j)
        if (!is_space_or_tab(c[j]) && !is_line_end(c[j])) { rest = true; break; }
    // A marker with nothing below it in its paragraph would leave an empty paragraph, so the block
    // is taken out.
    if (!rest) {
        p.remove_block(para);
        return;
    }
    // The content itself stays uncut, which keeps its segment offsets valid. For `[!TIP]` and `Hi`
    // on the next line, skip is 7: six marker bytes and the line feed.
    pn.start = p.map_start(pn, static_cast<std::uint32_t>(i));
    pn.skip = static_cast<std::uint32_t>(i);
}

}  // namespace norv::markdown::detail
