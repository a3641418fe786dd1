// Block phase: splits the source into lines and builds the tree of container and leaf blocks,
// then runs the inline phase and flattens the tree into the event list.
#include <algorithm>
#include <cstring>

#include "core/markdown/internal.hpp"

namespace norv::markdown {

Options note_options() {
    Options o;
    o.tables = o.footnotes = o.strikethrough = o.tasklists = o.math = o.block_id_lines = true;
    return o;
}

// Builds on note_options, so an extension switched on there is on here too.
Options render_options() {
    Options o = note_options();
    o.metadata_block = o.alerts = o.wikilinks = true;
    return o;
}

// The same set as render_options except block_id_lines, so match_block does not test table lines
// for a block id here.
Options diagram_options() {
    Options o;
    o.tables = o.footnotes = o.strikethrough = o.tasklists = o.metadata_block = o.math = o.alerts = o.wikilinks = true;
    return o;
}

namespace {

// Offsets are 32-bit; larger texts are cut rather than mis-ranged.
std::string_view within_offsets(std::string_view source) {
    // The limit lies 16 below 2^32, so small sums on an offset, such as the step past a line
    // ending, do not wrap.
    return source.size() > 0xfffffff0u ? source.substr(0, 0xfffffff0u) : source;
}

// Below this size a note's whole tree costs less than reading it twice.
constexpr std::size_t kStreamFrom = std::size_t{1} << 20;

}  // namespace

Document parse(std::string_view source, const Options& options) {
    Document doc;
    detail::parse_into(source, options, doc, nullptr, source.size() >= kStreamFrom);
    return doc;
}

// The sink is borrowed for the length of the call. Text that had to be rewritten is stored in
// `doc`, which is why the caller supplies the document even though the events go to the sink.
void parse(std::string_view source, const Options& options, Document& doc, const EventSink& sink) {
    detail::parse_into(source, options, doc, &sink, source.size() >= kStreamFrom);
}

namespace detail {

// A streamed block goes out before the text after it is read, so a reference or footnote defined
// further down must be known first: a note that can hold a definition (every one needs "]:") is
// read once for its definitions alone.
void parse_into(std::string_view source, const Options& options, Document& doc, const EventSink* sink, bool stream) {
    // Cut before either reading, so that both see the same text and the same offsets.
    source = within_offsets(source);
    Parser p(source, options, doc);
    p.sink = sink;
    p.streaming = stream;
    if (stream && source.find("]:") != std::string_view::npos) {
        Document scratch;
        // This reading has its own document, so its strings and definition ranges do not reach the
        // caller's. It streams as well, but run stops before the remaining blocks are emitted.
        Parser first(source, options, scratch);
        first.collect_only = first.streaming = true;
        first.run();
        // The first reading's strings go with it.
        for (auto& [label, def] : first.refs)
            p.refs.emplace(label, RefDef{p.store(std::string(def.dest)), p.store(std::string(def.title))});
        p.footnotes = std::move(first.footnotes);
    }
    p.run();
}

}  // namespace detail

namespace detail {

Parser::Parser(std::string_view s, const Options& o, Document& d) : src(s), opt(o), doc(d) {
    // Only block nodes stay for the whole parse (a leaf's inline nodes go once its events are
    // out), so room for a few is reserved: a reservation per source byte is address space a
    // large note may not have.
    nodes.reserve(64 + s.size() / 128);
    lines.reserve(16 + s.size() / 32);
    // Node 0 is the root: process_line starts each walk down the open blocks from it, and it spans
    // the whole source.
    nodes.push_back(Node{});
    nodes[0].end = static_cast<std::uint32_t>(s.size());
    has_nul = s.find('\0') != std::string_view::npos;
}

// Returns an index, not a reference: push_back may move the nodes, so a Node reference taken
// before this call must not be used after it. The node belongs to no parent until append_child
// links it.
std::uint32_t Parser::new_node(NT type, std::uint32_t start, std::uint32_t end) {
    Node n;
    n.type = type;
    n.start = start;
    n.end = end;
    nodes.push_back(n);
    return static_cast<std::uint32_t>(nodes.size() - 1);
}

// Expects a child that is not linked anywhere, since its old neighbours are not updated. An empty
// parent gets the child as both first and last.
void Parser::append_child(std::uint32_t parent, std::uint32_t child) {
    Node& c = nodes[child];
    c.parent = parent;
    c.next = NIL;
    c.prev = nodes[parent].last;
    if (c.prev != NIL) nodes[c.prev].next = child; else nodes[parent].first = child;
    nodes[parent].last = child;
}

// The old next node is read and relinked before `at` is pointed to the new one. If `at` was the
// last child, the parent's last moves to the new node.
void Parser::insert_after(std::uint32_t at, std::uint32_t node) {
    Node& a = nodes[at];
    Node& n = nodes[node];
    n.parent = a.parent;
    n.prev = at;
    n.next = a.next;
    if (a.next != NIL) nodes[a.next].prev = node;
    else if (a.parent != NIL) nodes[a.parent].last = node;
    nodes[at].next = node;
}

// The node's own children stay attached to it; only its links to siblings and parent are cleared.
void Parser::unlink(std::uint32_t node) {
    Node& n = nodes[node];
    if (n.prev != NIL) nodes[n.prev].next = n.next;
    else if (n.parent != NIL) nodes[n.parent].first = n.next;
    if (n.next != NIL) nodes[n.next].prev = n.prev;
    else if (n.parent != NIL) nodes[n.parent].last = n.prev;
    n.prev = n.next = n.parent = NIL;
}

// The parent index is put back after unlinking because the closing loops step upwards through it
// right after finalize, and a removed paragraph would otherwise end their climb.
void Parser::remove_block(std::uint32_t node) {
    std::uint32_t parent = nodes[node].parent;
    unlink(node);
    nodes[node].parent = parent;
    nodes[node].removed = true;
}

// Callers keep the returned view, so doc.strings must leave its elements in place as it grows: a
// short string may hold its characters inside the string object itself.
std::string_view Parser::store(std::string s) {
    doc.strings.push_back(std::move(s));
    return doc.strings.back();
}

// Turns an offset in a leaf's content into a source offset by way of the last segment starting at
// or before it. With segments (0, 10) and (5, 20), offset 7 gives 20 + 2 = 22. A leaf without
// segments gives its own start.
std::uint32_t Parser::map_start(const Node& leaf, std::uint32_t off) const {
    const Seg* b = segs.data() + leaf.seg_first;
    const Seg* e = b + leaf.seg_count;
    if (b == e) return leaf.start;
    const Seg* it = std::upper_bound(b, e, off, [](std::uint32_t o, const Seg& s) { return o < s.off; });
    if (it != b) --it;
    std::uint32_t d = off - std::min(off, it->off);
    return it->src + d;
}

// An end is exclusive, so the last byte inside is mapped and one added. With segments (0, 10) and
// (5, 20), end 5 gives 15, the end of the first piece; mapping 5 itself would give 20, the start
// of the next.
std::uint32_t Parser::map_end(const Node& leaf, std::uint32_t off) const {
    if (off == 0) return map_start(leaf, 0);
    return map_start(leaf, off - 1) + 1;
}

// Joins a leaf's lines into one text and records where each piece came from. `> ab` followed by `>
// cd` gives the content `ab`, line feed, `cd` with segments (0, 2) and (3, 7). With `strip`,
// leading spaces and tabs of each line are left out, as paragraphs need.
void Parser::build_content(Node& leaf, bool strip) {
    leaf.seg_first = static_cast<std::uint32_t>(segs.size());
    std::uint32_t total = 0;
    std::uint32_t prev_end = NIL;
    bool contiguous = true;
    std::uint32_t first_src = 0;
    for (std::uint32_t i = 0; i < leaf.line_count; ++i) {
        // A copy, so stripping changes neither the stored line nor the range it covers.
        Line l = lines[leaf.line_first + i];
        if (strip) {
            l.pad = 0;
            while (l.start < l.end && is_space_or_tab(src[l.start])) ++l.start;
        }
        std::uint32_t len = l.end - l.start + l.pad;
        if (i == 0) first_src = l.start;
        // A new segment starts where the source range has a gap or a split tab adds spaces.
        // prev_end begins as NIL, so the first line gets a segment too.
        if (l.pad || prev_end != l.start) {
            if (i > 0) contiguous = false;
            segs.push_back(Seg{total, l.start});
        }
        if (l.pad) contiguous = false;
        total += len;
        prev_end = l.end;
    }
    leaf.seg_count = static_cast<std::uint32_t>(segs.size()) - leaf.seg_first;
    if (leaf.line_count == 0) {
        leaf.content = {};
        return;
    }
    // Lines that follow each other directly in the source can be a plain view of it; a copy is
    // made only when pieces must be joined or padded.
    if (contiguous) {
        leaf.content = src.substr(first_src, total);
        return;
    }
    std::string s;
    s.reserve(total);
    for (std::uint32_t i = 0; i < leaf.line_count; ++i) {
        Line l = lines[leaf.line_first + i];
        if (strip) {
            l.pad = 0;
            while (l.start < l.end && is_space_or_tab(src[l.start])) ++l.start;
        }
        s.append(l.pad, ' ');
        s.append(src.data() + l.start, l.end - l.start);
    }
    leaf.content = store(std::move(s));
}

// ---- line handling ------------------------------------------------------------------------

void Parser::find_first_nonspace() {
    // The result stays valid while the offset has not moved past it (deep nesting).
    if (first_nonspace > offset) {
        indent = first_nonspace_column - column;
        blank = first_nonspace >= line_end;
        return;
    }
    // Tab stops lie every four columns, so a tab's width depends on where it begins: at column 2
    // it adds two columns, at column 4 it adds four. Nothing is consumed here; only the indent and
    // the blank flag are worked out.
    std::uint32_t chars_to_tab = 4 - (column % 4);
    first_nonspace = offset;
    first_nonspace_column = column;
    while (first_nonspace < line_end) {
        char c = src[first_nonspace];
        if (c == ' ') {
            ++first_nonspace;
            ++first_nonspace_column;
            if (--chars_to_tab == 0) chars_to_tab = 4;
        } else if (c == '\t') {
            ++first_nonspace;
            first_nonspace_column += chars_to_tab;
            chars_to_tab = 4;
        } else {
            break;
        }
    }
    indent = first_nonspace_column - column;
    blank = first_nonspace >= line_end;
}

// With `columns` set, `count` is in columns and may end inside a tab; otherwise it is in bytes and
// a tab is taken whole. One column of a tab at column 0 leaves offset on the tab, column at 1 and
// partially_consumed_tab set.
void Parser::advance_offset(std::uint32_t count, bool columns) {
    while (count > 0 && offset < line_end) {
        char c = src[offset];
        if (c == '\t') {
            std::uint32_t chars_to_tab = 4 - (column % 4);
            if (columns) {
                partially_consumed_tab = chars_to_tab > count;
                std::uint32_t adv = std::min(count, chars_to_tab);
                column += adv;
                offset += partially_consumed_tab ? 0 : 1;
                count -= adv;
            } else {
                partially_consumed_tab = false;
                column += chars_to_tab;
                offset += 1;
                count -= 1;
            }
        } else {
            partially_consumed_tab = false;
            ++offset;
            ++column;
            --count;
        }
    }
}

// The line keeps its line ending. When a tab was split, its unused columns become pad spaces: at
// column 1 that is 4 - 1 = 3. A node stores one run of `lines`, so no other block may add lines
// between two of its own.
void Parser::add_line(std::uint32_t node) {
    Line l{offset, eol_end, 0};
    if (partially_consumed_tab) {
        l.start = offset + 1;
        l.pad = 4 - (column % 4);
    }
    Node& n = nodes[node];
    if (n.line_count == 0) n.line_first = static_cast<std::uint32_t>(lines.size());
    lines.push_back(l);
    ++n.line_count;
    n.end = eol_end;
}

bool Parser::can_contain(NT parent, NT child) const {
    switch (parent) {
    case NT::Document:
    case NT::BlockQuote:
    case NT::Item:
    case NT::FootnoteDef:
        // An item can stand only in a list, and a list holds nothing but items; add_child relies
        // on both to decide which blocks to close.
        return child != NT::Item;
    case NT::List:
        return child == NT::Item;
    default:
        return false;
    }
}

// Closes ancestors until one may hold the new block. A paragraph added at a list, for example,
// closes the list and goes beside it. The climb ends at the document at the latest for anything
// but an item, and open_list_item makes sure an item is given a list.
std::uint32_t Parser::add_child(std::uint32_t parent, NT type, std::uint32_t start) {
    while (!can_contain(nodes[parent].type, type)) {
        finalize(parent);
        parent = nodes[parent].parent;
    }
    std::uint32_t n = new_node(type, start, eol_end);
    // Later steps compare this with the current line number to tell the opening line from the
    // lines after it.
    nodes[n].start_line = line_no;
    append_child(parent, n);
    return n;
}

// Whether the node, or its last descendant through lists and items, ended with a blank line.
// Results are cached until the next blank line, which is the only time a closed node's flag
// changes; deeply nested lists stay linear.
bool Parser::ends_with_blank_line(std::uint32_t n) {
    path.clear();
    bool result = false;
    for (std::uint32_t cur = n; cur != NIL;) {
        Node& c = nodes[cur];
        // blank_count serves as the cache's version: an answer stamped with the current count is
        // still good, and the walk can stop there.
        if (c.eb_stamp == blank_count) {
            result = c.eb_value;
            break;
        }
        path.push_back(cur);
        if (c.last_line_blank) {
            result = true;
            break;
        }
        if (c.type != NT::List && c.type != NT::Item) break;
        cur = c.last;
    }
    // Each node on the path got its answer from the one below it, so they all share the result.
    for (std::uint32_t id : path) {
        nodes[id].eb_stamp = blank_count;
        nodes[id].eb_value = result;
    }
    return result;
}

void Parser::finalize(std::uint32_t node) {
    // Closing twice does nothing, so callers may climb from a tip whose block was already closed
    // on the way.
    if (!nodes[node].open) return;
    // Open descendants close first, so that every range covers its children.
    std::uint32_t d = node;
    while (nodes[d].last != NIL && nodes[nodes[d].last].open) d = nodes[d].last;
    // Goes from the deepest open block upwards, so a quote or list is finished when its children's
    // content, ranges and blank flags are final.
    while (d != node) {
        finalize_one(d);
        d = nodes[d].parent;
    }
    finalize_one(node);
}

void Parser::finalize_one(std::uint32_t node) {
    Node& n = nodes[node];
    if (!n.open) return;
    n.open = false;
    std::uint32_t parent = n.parent;
    switch (n.type) {
    case NT::Paragraph: {
        build_content(nodes[node], true);
        Node& p = nodes[node];
        std::size_t used = parse_reference_defs(*this, p.content);
        if (used > 0) {
            // Both positions are mapped before the segment table is changed below, as they refer
            // to offsets in the uncut content.
            const std::uint32_t defs_start = map_start(p, 0);
            p.start = map_start(p, static_cast<std::uint32_t>(used));
            doc.definitions.emplace_back(defs_start, p.start);
            // Keep the segment table valid for the shortened content.
            std::uint32_t u = static_cast<std::uint32_t>(used);
            std::uint32_t base_src = map_start(p, u);
            std::uint32_t first = p.seg_first, count = p.seg_count;
            std::uint32_t k = first;
            while (k + 1 < first + count && segs[k + 1].off <= u) ++k;
            // The segment holding the cut becomes the first, starting at offset 0, and later ones
            // move down by the same amount. With segments (0, 2) and (14, 18) and 14 bytes used,
            // the second becomes (0, 18) and is the only one left.
            segs[k].src = base_src;
            segs[k].off = u;
            for (std::uint32_t j = k; j < first + count; ++j) segs[j].off -= u;
            p.seg_first = k;
            p.seg_count = first + count - k;
            p.content = p.content.substr(used);
        }
        bool empty = true;
        for (char c : p.content)
            if (!is_space_or_tab(c) && !is_line_end(c)) { empty = false; break; }
        // A paragraph made up of nothing but definitions leaves no block behind.
        if (empty && used > 0) remove_block(node);
        break;
    }
    case NT::CodeBlock:
        if (!n.fenced) {
            // Trailing blank lines are not part of an indented code block.
            while (n.line_count > 0) {
                const Line& l = lines[n.line_first + n.line_count - 1];
                bool b = true;
                for (std::uint32_t i = l.start; i < l.end; ++i)
                    if (!is_space_or_tab(src[i]) && !is_line_end(src[i])) { b = false; break; }
                if (!b) break;
                --n.line_count;
            }
            if (n.line_count > 0) n.end = lines[n.line_first + n.line_count - 1].end;
        }
        break;
    case NT::List: {
        // A list is loose when a blank line separates two of its items or two blocks directly
        // inside one item. A blank line after the very last block does not count, hence the tests
        // for a following sibling. Looseness already noted in loose_seen settles the matter
        // without a scan.
        bool tight = !n.loose_seen;
        for (std::uint32_t item = n.first; item != NIL && tight; item = nodes[item].next) {
            if (ends_with_blank_line(item) && nodes[item].next != NIL) { tight = false; break; }
            for (std::uint32_t sub = nodes[item].first; sub != NIL; sub = nodes[sub].next) {
                if ((nodes[item].next != NIL || nodes[sub].next != NIL) && ends_with_blank_line(sub)) {
                    tight = false;
                    break;
                }
            }
        }
        nodes[node].tight = tight;
        break;
    }
    case NT::Table:
        break;
    case NT::BlockQuote:
        if (opt.alerts) alert_detect(*this, node);
        break;
    case NT::Item:
        break;
    default:
        break;
    }
    Node& m = nodes[node];
    // A container's range is stretched to cover its last child, whose end is already final.
    if (m.last != NIL) m.end = std::max(m.end, nodes[m.last].end);
    // A list whose start event is out took its first item's start then.
    if (m.type == NT::List && m.first != NIL && node != open_list) m.start = nodes[m.first].start;
    (void)parent;
}

// ---- block starts -------------------------------------------------------------------------

// On failure `kill` is where the scan stopped: a later scan starting before it fails as well,
// which keeps `- - - ... x` linear.
static bool scan_thematic_break(std::string_view s, std::uint32_t pos, std::uint32_t end, std::uint32_t& kill) {
    if (pos >= end) return false;
    char c = s[pos];
    if (c != '*' && c != '-' && c != '_') return false;
    int count = 0;
    for (std::uint32_t i = pos; i < end; ++i) {
        if (s[i] == c) ++count;
        else if (!is_space_or_tab(s[i])) {
            kill = i;
            return false;
        }
    }
    // The rest of the line holds markers and blanks but fewer than three markers, as in `- -`.
    // Starting later could only find fewer, so the whole line is ruled out.
    if (count < 3) kill = end;
    return count >= 3;
}

// Returns the heading level, 1 for `=` and 2 for `-`, or 0 when the line is no underline. A single
// character is enough, but the run may not be broken: `- -` gives 0.
static int scan_setext_underline(std::string_view s, std::uint32_t pos, std::uint32_t end) {
    if (pos >= end) return 0;
    char c = s[pos];
    if (c != '=' && c != '-') return 0;
    std::uint32_t i = pos;
    while (i < end && s[i] == c) ++i;
    while (i < end && is_space_or_tab(s[i])) ++i;
    if (i < end) return 0;
    return c == '=' ? 1 : 2;
}

// A line is taken in three steps: the open blocks it continues, the blocks it opens, and the
// block its remainder goes to.
void Parser::process_line() {
    offset = line_start;
    column = 0;
    partially_consumed_tab = false;
    blank = false;
    // Setting this equal to offset makes find_first_nonspace scan afresh instead of reusing the
    // previous line's result.
    first_nonspace = line_start;
    first_nonspace_column = 0;
    thematic_kill = line_start;

    std::uint32_t container = 0;
    bool all_matched = true;
    // False means the line closed a fenced block and has nothing left to hand on.
    if (!match_open_blocks(container, all_matched)) return;
    // Kept apart because open_new_blocks moves `container` on; the difference between the two
    // later tells whether the line opened a block.
    const std::uint32_t last_matched = container;
    open_new_blocks(container, all_matched);
    add_text_to_container(container, last_matched, all_matched);
}

// Only the last child of a block can still be open, so the open blocks form a single chain. The
// walk stops at the first one the line does not continue and returns to its parent. Blocks below
// that are not closed yet, as the line may be a lazy continuation.
bool Parser::match_open_blocks(std::uint32_t& container, bool& all_matched) {
    while (true) {
        std::uint32_t last = nodes[container].last;
        if (last == NIL || !nodes[last].open) return true;
        container = last;
        find_first_nonspace();
        const Match m = match_block(container);
        if (m == Match::LineTaken) return false;
        if (m == Match::No) {
            container = nodes[container].parent;
            all_matched = false;
            return true;
        }
    }
}

Parser::Match Parser::match_block(std::uint32_t container) {
    Node& c = nodes[container];
    switch (c.type) {
    case NT::BlockQuote:
        if (indent <= 3 && peek(first_nonspace) == '>') {
            // The advance is in columns because the indent is. One blank after the marker belongs
            // to it; if that is a tab, just one column is taken and the rest remains as
            // indentation.
            advance_offset(indent + 1, true);
            if (is_space_or_tab(peek(offset))) advance_offset(1, true);
            c.end = eol_end;
            return Match::Yes;
        }
        return Match::No;
    case NT::Item:
        // A blank line continues an item only once it holds something.
        return match_indented_container(c, c.marker_offset + c.padding, c.first != NIL);
    case NT::FootnoteDef:
        return match_indented_container(c, 4, true);
    case NT::List:
        // A list has no marker of its own; whether the line belongs is decided at its item.
        return Match::Yes;
    case NT::CodeBlock:
        if (c.fenced) {
            if (indent <= 3 && peek(first_nonspace) == c.fence_char) {
                std::uint32_t i = first_nonspace;
                while (i < line_end && src[i] == c.fence_char) ++i;
                std::uint32_t len = i - first_nonspace;
                while (i < line_end && is_space_or_tab(src[i])) ++i;
                // The closing run must be at least as long as the opening one with only blanks
                // behind it, so three backticks inside a block opened with four are content.
                if (len >= c.fence_len && i >= line_end) {
                    // The closing fence: the line is used up.
                    c.end = eol_end;
                    finalize(container);
                    // The tip must be an open block, so it moves up as the code block closes.
                    tip = nodes[container].parent;
                    return Match::LineTaken;
                }
            }
            // Takes off at most as many spaces as stood before the opening fence; a line indented
            // less loses just what it has.
            for (std::uint32_t i = c.fence_offset; i > 0 && peek(offset) == ' '; --i) advance_offset(1, true);
            return Match::Yes;
        }
        if (indent >= 4) {
            advance_offset(4, true);
            return Match::Yes;
        }
        if (blank) {
            advance_offset(first_nonspace - offset, false);
            return Match::Yes;
        }
        return Match::No;
    case NT::HtmlBlock:
        // Kinds 6 and 7 end at a blank line. The others run through blank lines until
        // add_text_to_container finds their end marker.
        return (blank && (c.html_type == 6 || c.html_type == 7)) ? Match::No : Match::Yes;
    case NT::Paragraph:
        return blank ? Match::No : Match::Yes;
    case NT::Table:
        return (blank || (opt.block_id_lines && table_block_id_line(*this))) ? Match::No : Match::Yes;
    default:
        return Match::No;
    }
}

// A container whose lines are indented to its content column `width`.
Parser::Match Parser::match_indented_container(Node& c, std::uint32_t width, bool blank_continues) {
    // The width is counted from the parent's content column. For `- a` it is 0 + 2, so a following
    // line needs two columns of indent to stay in the item.
    if (indent >= width) {
        advance_offset(width, true);
        if (!blank) c.end = eol_end;
        return Match::Yes;
    }
    if (blank && blank_continues) {
        advance_offset(first_nonspace - offset, false);
        return Match::Yes;
    }
    return Match::No;
}

void Parser::open_new_blocks(std::uint32_t& container, bool all_matched) {
    // A line below an open paragraph may be its lazy continuation rather than indented code.
    bool maybe_lazy = nodes[tip].type == NT::Paragraph;
    // Code and HTML blocks take their lines literally, so no block may start inside them.
    // Otherwise the loop runs again after each container, which is how `> - a` opens a quote, a
    // list and an item from one line.
    while (nodes[container].type != NT::CodeBlock && nodes[container].type != NT::HtmlBlock) {
        find_first_nonspace();
        if (indent >= 4) {
            if (!maybe_lazy && !blank) open_indented_code(container);
            return;
        }
        if (open_block_start(container, all_matched) != Start::Container) return;
        maybe_lazy = false;
    }
}

// The block starts a line that is not indented code may hold, tried in turn at its first
// non-space character.
Parser::Start Parser::open_block_start(std::uint32_t& container, bool all_matched) {
    // The order of the tests matters. The underline test comes before the thematic break, so `---`
    // below a paragraph makes a heading; the break comes before list items, so `* * *` is a break
    // and not an item.
    const NT ct = nodes[container].type;
    const char c = peek(first_nonspace);
    if (c == '>') {
        open_block_quote(container);
        return Start::Container;
    }
    if (c == '#' && open_atx_heading(container)) return Start::Leaf;
    if ((c == '`' || c == '~') && open_fenced_code(container, c)) return Start::Leaf;
    if (c == '<' && open_html_block(container, ct)) return Start::Leaf;
    if ((c == '=' || c == '-') && ct == NT::Paragraph && all_matched && setext_heading(container)) return Start::Leaf;
    if (!(ct == NT::Paragraph && !all_matched) && thematic_kill <= first_nonspace &&
        scan_thematic_break(src, first_nonspace, line_end, thematic_kill)) {
        container = add_child(container, NT::ThematicBreak, first_nonspace);
        offset = line_end;
        return Start::Leaf;
    }
    if (opt.footnotes && c == '[' && open_footnote_def(container)) return Start::Container;
    if ((c == '*' || c == '+' || c == '-' || (c >= '0' && c <= '9')) && open_list_item(container, c, ct))
        return Start::Container;
    if (opt.tables && ct == NT::Paragraph && all_matched) {
        std::uint32_t t = table_try_start(*this, container);
        if (t != NIL) {
            container = t;
            offset = line_end;
            return Start::Leaf;
        }
    }
    return Start::None;
}

void Parser::open_block_quote(std::uint32_t& container) {
    // Saved before the advance, since the quote's range begins at its marker.
    std::uint32_t start = first_nonspace;
    advance_offset(first_nonspace + 1 - offset, false);
    if (is_space_or_tab(peek(offset))) advance_offset(1, true);
    container = add_child(container, NT::BlockQuote, start);
}

bool Parser::open_atx_heading(std::uint32_t& container) {
    std::uint32_t i = first_nonspace;
    while (i < line_end && src[i] == '#' && i - first_nonspace < 7) ++i;
    std::uint32_t level = i - first_nonspace;
    // Counting stops at seven, which is enough to refuse a longer run. A blank or the line's end
    // must follow, so `#tag` stays text.
    if (level > 6 || (i < line_end && !is_space_or_tab(src[i]))) return false;
    std::uint32_t start = first_nonspace;
    container = add_child(container, NT::Heading, start);
    Node& h = nodes[container];
    h.level = static_cast<std::uint8_t>(level);
    // Content without the opening and closing sequences.
    std::uint32_t b = i;
    while (b < line_end && is_space_or_tab(src[b])) ++b;
    std::uint32_t e = line_end;
    while (e > b && is_space_or_tab(src[e - 1])) --e;
    std::uint32_t h2 = e;
    while (h2 > b && src[h2 - 1] == '#') --h2;
    // A closing run of `#` is cut off only when a blank stands before it: `## a ##` gives `a`,
    // while `# a#` keeps its last character. If nothing but the run is left, the heading is empty.
    if (h2 == b) e = b;
    else if (h2 < e && is_space_or_tab(src[h2 - 1])) {
        e = h2;
        while (e > b && is_space_or_tab(src[e - 1])) --e;
    }
    h.line_first = static_cast<std::uint32_t>(lines.size());
    h.line_count = 1;
    lines.push_back(Line{b, e, 0});
    h.end = eol_end;
    offset = line_end;
    return true;
}

bool Parser::open_fenced_code(std::uint32_t& container, char c) {
    std::uint32_t i = first_nonspace;
    while (i < line_end && src[i] == c) ++i;
    std::uint32_t len = i - first_nonspace;
    if (len < 3) return false;
    // A backtick fence may not have another backtick on its line, so that an inline code span
    // written with three backticks does not open a block.
    if (c == '`')
        for (std::uint32_t j = i; j < line_end; ++j)
            if (src[j] == '`') return false;
    std::uint32_t start = first_nonspace;
    std::uint32_t foff = first_nonspace_column - column;
    container = add_child(container, NT::CodeBlock, start);
    Node& f = nodes[container];
    f.fenced = true;
    f.fence_char = c;
    f.fence_len = len;
    f.fence_offset = foff;
    std::uint32_t b = i;
    while (b < line_end && is_space_or_tab(src[b])) ++b;
    std::uint32_t e = line_end;
    while (e > b && is_space_or_tab(src[e - 1])) --e;
    std::string_view info = src.substr(b, e - b);
    // The info string stays a view of the source unless it may hold an escape or an entity; then
    // the rewritten text is stored in the document.
    if (info.find_first_of("\\&") != std::string_view::npos) info = store(unescape(info));
    f.text = info;
    offset = line_end;
    return true;
}

bool Parser::open_html_block(std::uint32_t& container, NT ct) {
    int t = scan_html_block_start(src.substr(first_nonspace, line_end - first_nonspace), ct == NT::Paragraph);
    if (!t) return false;
    // The block begins at offset, before any indentation, and offset is not moved, so
    // add_text_to_container adds this whole line as its first content.
    container = add_child(container, NT::HtmlBlock, offset);
    nodes[container].html_type = static_cast<std::uint8_t>(t);
    return true;
}

// An underline turns the open paragraph into a heading.
bool Parser::setext_heading(std::uint32_t container) {
    int lvl = scan_setext_underline(src, first_nonspace, line_end);
    if (!lvl) return false;
    // Reference definitions come off first; an empty remainder is no heading.
    Node& para = nodes[container];
    // Built for now just to see how much of the paragraph is definitions. The segments are the
    // newest in the shared table, so the resize calls below can drop them again.
    build_content(para, true);
    std::size_t used = parse_reference_defs(*this, para.content);
    bool rest = false;
    for (std::size_t k = used; k < para.content.size(); ++k)
        if (!is_space_or_tab(para.content[k]) && !is_line_end(para.content[k])) { rest = true; break; }
    if (!rest) {
        // Not a heading: the content is built again when the paragraph closes.
        segs.resize(para.seg_first);
        para.seg_count = 0;
        para.content = {};
        return false;
    }
    para.type = NT::Heading;
    para.level = static_cast<std::uint8_t>(lvl);
    if (used > 0) {
        // Drop the lines the definitions took.
        std::uint32_t src_pos = map_start(para, static_cast<std::uint32_t>(used));
        doc.definitions.emplace_back(map_start(para, 0), src_pos);
        // Lines that lie fully before the end of the definitions are dropped. With `[a]: /u` at
        // offset 0, a title and an underline, the definition uses 8 bytes and its line ends at 8,
        // so the title line becomes the first.
        while (para.line_count > 0 && lines[para.line_first].end <= src_pos) {
            ++para.line_first;
            --para.line_count;
        }
        if (para.line_count > 0 && lines[para.line_first].start < src_pos) {
            lines[para.line_first].start = src_pos;
            lines[para.line_first].pad = 0;
        }
        para.start = src_pos;
    }
    segs.resize(para.seg_first);
    para.seg_count = 0;
    para.content = {};
    para.end = eol_end;
    offset = line_end;
    return true;
}

bool Parser::open_footnote_def(std::uint32_t& container) {
    std::string_view label;
    std::size_t n = footnote_def_start(src.substr(first_nonspace, line_end - first_nonspace), label);
    if (!n) return false;
    std::uint32_t start = first_nonspace;
    // The advance ends just past the label's colon; what follows on the line is then tried as a
    // block of its own inside the definition.
    advance_offset(first_nonspace + static_cast<std::uint32_t>(n) - offset, false);
    container = add_child(container, NT::FootnoteDef, start);
    nodes[container].text = label;
    std::string key = normalize_label(label);
    footnotes.emplace(std::move(key), label);
    return true;
}

namespace {

// A bullet, or an ordered list's number and delimiter.
struct ListMarker {
    std::uint32_t end = 0;  // just past the marker
    bool ordered = false;
    // The bullet itself, or the `.` or `)` after the number; a change of it starts a new list.
    char list_char = 0;
    std::uint64_t number = 0;
};

}  // namespace

// The list marker at `pos`, whose first character is `c`.

static bool scan_list_marker(std::string_view src, std::uint32_t pos, std::uint32_t line_end, char c,
                             bool interrupts_paragraph, ListMarker& m) {
    std::uint32_t i = pos;
    bool ordered = false;
    char lc = 0;
    std::uint64_t num = 0;
    bool ok = false;
    if (c == '*' || c == '+' || c == '-') {
        if (i + 1 >= line_end || is_space_or_tab(src[i + 1])) {
            lc = c;
            ++i;
            ok = true;
        }
    } else if (c >= '0' && c <= '9') {
        std::uint32_t d = i;
        // Up to ten digits are read so that a tenth can be noticed and refused below. Nine digits
        // are the longest number accepted.
        while (d < line_end && src[d] >= '0' && src[d] <= '9' && d - i < 10) {
            num = num * 10 + static_cast<std::uint64_t>(src[d] - '0');
            ++d;
        }
        if (d - i <= 9 && d < line_end && (src[d] == '.' || src[d] == ')') &&
            (d + 1 >= line_end || is_space_or_tab(src[d + 1]))) {
            lc = src[d];
            ordered = true;
            i = d + 1;
            ok = true;
        }
    }
    if (ok && interrupts_paragraph) {
        // Interrupting a paragraph needs content, and an ordered list must start at 1.
        std::uint32_t k = i;
        while (k < line_end && is_space_or_tab(src[k])) ++k;
        // This keeps wrapped prose intact: a paragraph line beginning with `1986. ` stays text,
        // and so does a lone `-` that is not taken as an underline.
        if (k >= line_end || (ordered && num != 1)) ok = false;
    }
    if (!ok) return false;
    m.end = i;
    m.ordered = ordered;
    m.list_char = lc;
    m.number = num;
    return true;
}

bool Parser::open_list_item(std::uint32_t& container, char c, NT ct) {
    ListMarker m;
    if (!scan_list_marker(src, first_nonspace, line_end, c, ct == NT::Paragraph, m)) return false;
    const std::uint32_t i = m.end;
    const bool ordered = m.ordered;
    const char lc = m.list_char;
    const std::uint64_t num = m.number;
    std::uint32_t start = first_nonspace;
    // Read before the advance, which uses the indent up. Together with the padding it gives the
    // column that later lines of the item must reach.
    std::uint32_t marker_offset = indent;
    std::uint32_t marker_width = i - first_nonspace;
    advance_offset(first_nonspace + marker_width - offset, false);
    std::uint32_t save_off = offset, save_col = column;
    bool save_pct = partially_consumed_tab;
    std::uint32_t spaces = 0;
    while (column - save_col <= 5 && is_space_or_tab(peek(offset))) advance_offset(1, true);
    spaces = column - save_col;
    std::uint32_t padding;
    // Normally the content column is where the text begins: `-   a` has marker width 1 and 3
    // spaces, so padding is 4. With five or more columns, or no text, the item takes one blank and
    // the state is wound back; five spaces then leave four, which open indented code.
    if (spaces >= 5 || spaces < 1 || offset >= line_end) {
        padding = marker_width + 1;
        offset = save_off;
        column = save_col;
        partially_consumed_tab = save_pct;
        if (is_space_or_tab(peek(offset))) advance_offset(1, true);
    } else {
        padding = marker_width + spaces;
    }
    Node& cn = nodes[container];
    // A list of the other kind or with another marker does not take the item, so `- a` followed by
    // `+ b` gives two lists. add_child closes the old one, as a list cannot hold a list.
    if (cn.type != NT::List || cn.ordered != ordered || cn.list_char != lc) {
        container = add_child(container, NT::List, start);
        Node& l = nodes[container];
        l.ordered = ordered;
        l.list_char = lc;
        l.list_start = num;
    }
    container = add_child(container, NT::Item, start);
    Node& it = nodes[container];
    it.marker_offset = marker_offset;
    it.padding = padding;
    it.ordered = ordered;
    it.list_char = lc;
    return true;
}

void Parser::open_indented_code(std::uint32_t& container) {
    // The range includes the indentation, though the first four columns are not content; anything
    // deeper is kept.
    std::uint32_t start = offset;
    advance_offset(4, true);
    container = add_child(container, NT::CodeBlock, start);
}

// Blank-line bookkeeping runs on the container the line reached, before the lazy case, so lazy
// lines below deep nesting stay cheap.
void Parser::add_text_to_container(std::uint32_t container, std::uint32_t last_matched, bool all_matched) {
    // Raised before the flags change, so cached answers of ends_with_blank_line go stale in time.
    if (blank) ++blank_count;
    {
        Node& cn = nodes[container];
        if (blank && cn.last != NIL) nodes[cn.last].last_line_blank = true;
        // Blank lines inside a quote or fenced code do not separate blocks, nor does the blank
        // rest of a line that has just opened an empty item, so these are not flagged.
        bool llb = blank && cn.type != NT::BlockQuote && cn.type != NT::Heading && cn.type != NT::ThematicBreak &&
                   !(cn.type == NT::CodeBlock && cn.fenced) &&
                   !(cn.type == NT::Item && cn.first == NIL && cn.start_line == line_no);
        cn.last_line_blank = llb;
        for (std::uint32_t t = container; nodes[t].parent != NIL; t = nodes[t].parent)
            nodes[nodes[t].parent].last_line_blank = false;
    }
    // After `> a`, a line `b` ends up here: the quote did not match, no block was opened and the
    // tip is a paragraph. The line joins that paragraph and the quote stays open.
    if (!all_matched && tip != last_matched && container == last_matched && !blank && nodes[tip].type == NT::Paragraph) {
        add_line(tip);  // lazy paragraph continuation
        return;
    }
    // Now that the line is known not to be lazy, the blocks it failed to continue are closed.
    while (tip != last_matched) {
        finalize(tip);
        tip = nodes[tip].parent;
    }
    tip = container;

    NT ct = nodes[container].type;
    if (ct == NT::CodeBlock) {
        if (nodes[container].fenced && nodes[container].line_count == 0 && nodes[container].start_line == line_no) {
            // the opening fence line itself
        } else {
            add_line(container);
        }
    } else if (ct == NT::HtmlBlock) {
        add_line(container);
        // The end marker may stand on the opening line itself, so the test runs for that line too.
        if (nodes[container].html_type <= 5 &&
            scan_html_block_end(nodes[container].html_type, src.substr(offset, line_end - offset))) {
            finalize(container);
            tip = nodes[container].parent;
        }
    } else if (ct == NT::Heading || ct == NT::ThematicBreak) {
        finalize(container);
        tip = nodes[container].parent;
    } else if (ct == NT::Table) {
        // The line that started the table was used up in table_try_start, so rows are added from
        // the next one on.
        if (nodes[container].start_line != line_no) table_add_row(*this, container);
    } else if (blank) {
        // nothing
    } else if (ct == NT::Paragraph) {
        add_line(container);
    } else {
        // add_child may close a list on the way up, so the tip is set from the new node and not
        // from `container`.
        std::uint32_t p = add_child(container, NT::Paragraph, first_nonspace);
        add_line(p);
        tip = p;
    }
}

void Parser::run() {
    std::uint32_t pos = 0;
    std::uint32_t n = static_cast<std::uint32_t>(src.size());
    if (opt.metadata_block) pos = metadata_block(*this);
    while (pos < n) {
        const char* base = src.data();
        const void* nl = std::memchr(base + pos, '\n', n - pos);
        std::uint32_t e = nl ? static_cast<std::uint32_t>(static_cast<const char*>(nl) - base) : n;
        // A lone carriage return also ends a line.
        const void* cr = std::memchr(base + pos, '\r', e - pos);
        std::uint32_t le, ee;
        // line_end leaves the line ending out and eol_end includes it. For `a`, carriage return,
        // line feed, `b`, the first line has line_end 1 and eol_end 3; with the carriage return
        // alone, eol_end is 2.
        if (cr) {
            le = static_cast<std::uint32_t>(static_cast<const char*>(cr) - base);
            ee = (le + 1 < n && src[le + 1] == '\n') ? le + 2 : le + 1;
        } else {
            le = e;
            ee = nl ? e + 1 : e;
        }
        line_start = pos;
        line_end = le;
        eol_end = ee;
        ++line_no;
        process_line();
        if (streaming) stream_closed();
        pos = ee;
    }
    // The end of the text closes what is still open, up to and including the root, whose parent is
    // NIL.
    while (tip != NIL) {
        finalize(tip);
        tip = nodes[tip].parent;
    }
    nodes[0].end = n;
    // The definitions are gathered while paragraphs and footnotes are handled, so the first
    // reading needs no events.
    if (collect_only) return;
    for (std::uint32_t c = nodes[0].first; c != NIL; c = nodes[c].next) {
        // The start event of this list went out while streaming, so it is completed instead of
        // being emitted from the beginning.
        if (c == open_list) finish_list(c);
        else emit(c);
    }
    if (sink) {
        // The span covers doc.events, which is cleared right afterwards, so the sink must copy any
        // event it wants to keep.
        if (!doc.events.empty()) (*sink)(std::span<const Event>(doc.events));
        doc.events.clear();
    } else {
        join_kept();
    }
}

}  // namespace detail
}  // namespace norv::markdown
