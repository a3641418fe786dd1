// Pipe tables: a paragraph line followed by a delimiter row opens a table; following lines are
// rows until a blank line or another block starts (or, with block_id_lines, a line of only ^id).
#include "core/markdown/internal.hpp"

namespace norv::markdown::detail {

namespace {
struct Cell {
    std::uint32_t start, end;
};

// Splits the row in src[a, b) at unescaped pipes; each cell is trimmed.
std::vector<Cell> split_row(std::string_view src, std::uint32_t a, std::uint32_t b) {
    std::vector<Cell> cells;
    while (a < b && is_space_or_tab(src[a])) ++a;
    while (b > a && (is_space_or_tab(src[b - 1]) || is_line_end(src[b - 1]))) --b;
    if (a < b && src[a] == '|') ++a;
    std::uint32_t i = a;
    while (true) {
        std::uint32_t j = i;
        // A pipe right after a backslash never separates cells, even after `\\`.
        while (j < b && !(src[j] == '|' && (j == 0 || src[j - 1] != '\\'))) ++j;
        std::uint32_t cs = i, ce = j;
        while (cs < ce && is_space_or_tab(src[cs])) ++cs;
        while (ce > cs && is_space_or_tab(src[ce - 1])) --ce;
        if (j >= b) {
            // A trailing pipe ends the row without an extra empty cell.
            if (!(cells.size() > 0 && i == b) || cs < ce) cells.push_back({cs, ce});
            break;
        }
        cells.push_back({cs, ce});
        i = j + 1;
        if (i >= b) break;
    }
    return cells;
}

// A line of one pipe holds no cell: it heads no table.
bool lone_pipe(std::string_view src, std::uint32_t a, std::uint32_t b) {
    while (a < b && is_space_or_tab(src[a])) ++a;
    while (b > a && (is_space_or_tab(src[b - 1]) || is_line_end(src[b - 1]))) --b;
    return b == a + 1 && src[a] == '|';
}

bool delimiter_row(std::string_view src, std::uint32_t a, std::uint32_t b, std::vector<Alignment>& out) {
    bool pipe = false;
    for (std::uint32_t i = a; i < b; ++i) {
        char c = src[i];
        if (c == '|') pipe = true;
        else if (c != '-' && c != ':' && !is_space_or_tab(c)) return false;
    }
    std::vector<Cell> cells = split_row(src, a, b);
    if (cells.empty()) return false;
    if (!pipe && cells.size() != 1) return false;
    for (const Cell& c : cells) {
        std::uint32_t s = c.start, e = c.end;
        if (s >= e) return false;
        bool left = src[s] == ':', right = src[e - 1] == ':';
        if (left) ++s;
        if (right && e > s) --e;
        if (s >= e) return false;
        for (std::uint32_t i = s; i < e; ++i)
            if (src[i] != '-') return false;
        out.push_back(left && right ? Alignment::Center : left ? Alignment::Left : right ? Alignment::Right : Alignment::None);
    }
    return true;
}

std::uint32_t add_cells(Parser& p, std::uint32_t row, const std::vector<Cell>& cells, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t cs, ce;
        if (k < cells.size()) {
            cs = cells[k].start;
            ce = cells[k].end;
        } else {
            cs = ce = p.nodes[row].end;
        }
        std::uint32_t c = p.new_node(NT::TableCell, cs, ce);
        Node& cn = p.nodes[c];
        cn.open = false;
        cn.content = p.src.substr(cs, ce - cs);
        cn.seg_first = static_cast<std::uint32_t>(p.segs.size());
        p.segs.push_back(Seg{0, cs});
        if (!p.opt.wikilinks && cn.content.find("\\|") != std::string_view::npos) {
            // An escaped pipe is a plain pipe everywhere in the cell, code spans included.
            // (With wiki links on the backslash stays; the wiki-link scanner drops it from the
            // target of `[[a\|b]]`.)
            std::string t;
            for (std::uint32_t j = cs; j < ce; ++j) {
                if (p.src[j] == '\\' && j + 1 < ce && p.src[j + 1] == '|') {
                    p.segs.push_back(Seg{static_cast<std::uint32_t>(t.size()), j + 1});
                    continue;
                }
                t += p.src[j];
            }
            p.nodes[c].content = p.store(std::move(t));
        }
        p.nodes[c].seg_count = static_cast<std::uint32_t>(p.segs.size()) - p.nodes[c].seg_first;
        p.append_child(row, c);
    }
    return row;
}
}  // namespace

std::uint32_t table_try_start(Parser& p, std::uint32_t para) {
    std::vector<Alignment> aligns;
    if (!delimiter_row(p.src, p.first_nonspace, p.line_end, aligns)) return NIL;
    Node& pn = p.nodes[para];
    if (pn.line_count == 0) return NIL;
    const Line header = p.lines[pn.line_first + pn.line_count - 1];
    if (header.pad) return NIL;
    std::vector<Cell> cells = split_row(p.src, header.start, header.end);
    if (cells.size() != aligns.size() || lone_pipe(p.src, header.start, header.end)) return NIL;
    std::uint32_t hs = header.start;
    while (hs < header.end && is_space_or_tab(p.src[hs])) ++hs;
    std::uint32_t parent = pn.parent;
    if (pn.line_count > 1) {
        --pn.line_count;
        pn.end = header.start;
        p.finalize(para);
    } else {
        p.remove_block(para);
        p.nodes[para].open = false;
    }
    std::uint32_t table = p.add_child(parent, NT::Table, hs);
    Node& t = p.nodes[table];
    t.align_first = static_cast<std::uint32_t>(p.doc.alignments.size());
    t.align_count = static_cast<std::uint32_t>(aligns.size());
    p.doc.alignments.insert(p.doc.alignments.end(), aligns.begin(), aligns.end());
    std::uint32_t head = p.new_node(NT::TableHead, hs, header.end);
    p.nodes[head].open = false;
    p.append_child(table, head);
    add_cells(p, head, cells, static_cast<std::uint32_t>(aligns.size()));
    p.nodes[table].end = p.eol_end;
    return table;
}

bool table_block_id_line(const Parser& p) {
    // The same lines the note indexer reads as an id of its own: the caret starts the line or
    // follows a blank or tab, then id characters, then only blanks, tabs or carriage returns up to
    // a line feed. Deeper indentation stays a row, as it would not start a block either.
    std::uint32_t c = p.first_nonspace;
    if (p.indent > 3 || p.peek(c) != '^') return false;
    if (p.line_start > 0 && p.src[p.line_start - 1] != '\n') return false;
    if (c > p.line_start && !is_space_or_tab(p.src[c - 1])) return false;
    std::uint32_t i = c + 1;
    auto id_char = [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
    };
    while (i < p.src.size() && id_char(p.src[i])) ++i;
    if (i == c + 1) return false;
    while (i < p.src.size() && (is_space_or_tab(p.src[i]) || p.src[i] == '\r')) ++i;
    return i == p.src.size() || p.src[i] == '\n';
}

void table_add_row(Parser& p, std::uint32_t table) {
    std::vector<Cell> cells = split_row(p.src, p.offset, p.line_end);
    std::uint32_t rs = p.first_nonspace;
    std::uint32_t row = p.new_node(NT::TableRow, rs, p.eol_end);
    p.nodes[row].open = false;
    p.append_child(table, row);
    add_cells(p, row, cells, p.nodes[table].align_count);
    p.nodes[table].end = p.eol_end;
}

}  // namespace norv::markdown::detail
