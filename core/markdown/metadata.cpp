// YAML metadata block: `---` on the very first line, closed by `---` or `...` on a line of its
// own; without a closing line the text is ordinary Markdown. A caller that reads the block
// itself gives its extent instead.
#include "core/markdown/internal.hpp"

namespace norv::markdown::detail {

namespace {
// End of the line starting at `pos` (before its line ending) and the start of the next line.
void line_at(std::string_view s, std::size_t pos, std::size_t& end, std::size_t& next) {
    end = pos;
    while (end < s.size() && !is_line_end(s[end])) ++end;
    next = end;
    if (next < s.size() && s[next] == '\r') ++next;
    if (next < s.size() && s[next] == '\n') ++next;
}

bool is_marker(std::string_view s, std::size_t a, std::size_t b, std::string_view m) {
    while (b > a && is_space_or_tab(s[b - 1])) --b;
    return s.substr(a, b - a) == m;
}
}  // namespace

std::uint32_t metadata_block(Parser& p) {
    std::string_view s = p.src;
    if (p.opt.caller_metadata) {
        const MetadataExtent& m = p.opt.metadata;
        if (m.body_start == 0 || m.body_start > s.size() || m.content_start > m.content_end || m.content_end > m.body_start)
            return 0;
        std::uint32_t n = p.new_node(NT::Metadata, 0, m.body_start);
        p.nodes[n].open = false;
        p.nodes[n].text = s.substr(m.content_start, m.content_end - m.content_start);
        p.append_child(0, n);
        return m.body_start;
    }
    std::size_t e, next;
    line_at(s, 0, e, next);
    if (!is_marker(s, 0, e, "---") || next == e) return 0;
    std::size_t content = next;
    std::size_t le, ln;
    line_at(s, content, le, ln);
    bool blank = true;
    for (std::size_t i = content; i < le; ++i)
        if (!is_space_or_tab(s[i])) { blank = false; break; }
    if (blank) return 0;
    for (std::size_t pos = content; pos < s.size();) {
        line_at(s, pos, le, ln);
        if (is_marker(s, pos, le, "---") || is_marker(s, pos, le, "...")) {
            std::uint32_t n = p.new_node(NT::Metadata, 0, static_cast<std::uint32_t>(ln));
            p.nodes[n].open = false;
            p.nodes[n].text = s.substr(content, pos - content);
            p.append_child(0, n);
            return static_cast<std::uint32_t>(ln);
        }
        if (ln == pos) break;
        pos = ln;
    }
    return 0;
}

}  // namespace norv::markdown::detail
