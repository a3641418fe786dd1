// Shared state of the block and inline phases: the node tree both phases build, the line and
// segment tables that map content back to source bytes, and the helpers the extensions use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/markdown/event.hpp"
#include "core/markdown/parser.hpp"

namespace norv::markdown::detail {

constexpr std::uint32_t NIL = 0xffffffffu;
// Events handed to a sink at a time.
constexpr std::size_t kDrainAt = 4096;

enum class NT : std::uint8_t {
    Document, BlockQuote, List, Item, CodeBlock, HtmlBlock, Paragraph, Heading, ThematicBreak,
    FootnoteDef, Table, TableHead, TableRow, TableCell, Metadata,
    Text, SoftBreak, HardBreak, Code, HtmlInline, Emph, Strong, Strike, Link, Image,
    InlineMath, DisplayMath, FootnoteRef, TaskMarker,
};

// A list of many short items holds a few nodes a line until the end of the parse: flags are
// bits, and the strings no one node type needs both of share their room.
struct Node {
    NT type = NT::Document;
    bool open : 1 = true;
    bool last_line_blank : 1 = false;
    bool fenced : 1 = false;
    bool ordered : 1 = false;
    bool tight : 1 = false;
    bool checked : 1 = false;
    bool has_pipe : 1 = false;
    bool removed : 1 = false;  // taken out of the tree (keeps its parent link for the block phase)
    bool eb_value : 1 = false;   // cached: ends with a blank line
    bool loose_seen : 1 = false; // List: an item already out left a blank line
    std::uint8_t level = 0;
    std::uint8_t html_type = 0;
    char fence_char = 0;
    char list_char = 0;  // bullet character, or '.' / ')' of an ordered list
    AlertKind alert = AlertKind::None;
    LinkType link_type = LinkType::Inline;
    std::uint32_t eb_stamp = 0;  // blank-line count the cache is valid for
    std::uint32_t fence_len = 0, fence_offset = 0;
    std::uint32_t marker_offset = 0, padding = 0;
    std::uint32_t parent = NIL, first = NIL, last = NIL, prev = NIL, next = NIL;
    std::uint32_t start = 0, end = 0;
    std::uint32_t start_line = 0;
    std::uint32_t line_first = 0, line_count = 0;  // leaf lines
    std::uint32_t seg_first = 0, seg_count = 0;    // inline content segments
    union {
        std::uint64_t list_start = 1;  // List
        struct {
            std::uint32_t align_first, align_count;  // Table
        };
    };
    std::uint32_t skip = 0;    // content bytes before the inlines (a task marker)
    std::string_view text;     // literal, destination, info string or label
    union {
        std::string_view content;  // inline content (paragraph, heading, cell)
        std::string_view title;    // Link, Image
    };

    Node() : content() {}
};
static_assert(sizeof(Node) <= 128);

// One line given to a leaf block: `pad` spaces (the rest of a partly used tab) then the
// source bytes [start, end), line ending included.
struct Line {
    std::uint32_t start, end, pad;
};

// Content offset `off` corresponds to source offset `src`.
struct Seg {
    std::uint32_t off, src;
};

struct RefDef {
    std::string_view dest, title;
};

class Parser {
public:
    Parser(std::string_view src, const Options& opt, Document& doc);
    void run();

    // shared helpers
    std::uint32_t new_node(NT type, std::uint32_t start, std::uint32_t end);
    void append_child(std::uint32_t parent, std::uint32_t child);
    void insert_after(std::uint32_t at, std::uint32_t node);
    void unlink(std::uint32_t node);
    void remove_block(std::uint32_t node);  // unlink, remembering the parent
    std::string_view store(std::string s);
    std::uint32_t map_start(const Node& leaf, std::uint32_t off) const;
    std::uint32_t map_end(const Node& leaf, std::uint32_t off) const;
    // Builds the content of a leaf from its lines (leading blanks of each line dropped when
    // `strip`), with its segment table.
    void build_content(Node& leaf, bool strip);

    std::string_view src;
    Options opt;
    Document& doc;
    std::vector<Node> nodes;
    std::vector<Line> lines;
    std::vector<Seg> segs;
    std::unordered_map<std::string, RefDef> refs;
    std::unordered_map<std::string, std::string_view> footnotes;  // label -> definition's label

    // block phase state
    std::uint32_t tip = 0;  // deepest open block
    std::uint32_t line_no = 0;
    std::uint32_t line_start = 0, line_end = 0, eol_end = 0;  // current line
    std::uint32_t offset = 0, column = 0;
    std::uint32_t first_nonspace = 0, first_nonspace_column = 0, indent = 0;
    bool blank = false, partially_consumed_tab = false;
    std::uint32_t thematic_kill = 0;

    // block phase
    void process_line();
    void find_first_nonspace();
    void advance_offset(std::uint32_t count, bool columns);
    void add_line(std::uint32_t node);
    std::uint32_t add_child(std::uint32_t parent, NT type, std::uint32_t start);
    void finalize(std::uint32_t node);
    void finalize_one(std::uint32_t node);
    bool ends_with_blank_line(std::uint32_t node);
    std::uint32_t blank_count = 1;
    std::vector<std::uint32_t> path;
    bool can_contain(NT parent, NT child) const;
    char peek(std::uint32_t at) const { return at < line_end ? src[at] : '\n'; }

    // inline phase
    // Parses the inlines of a leaf whose start event is out; its inline nodes begin at
    // `inline_mark` and are dropped once their events are.
    void parse_inlines_of(std::uint32_t leaf);
    void flush_inlines(std::uint32_t leaf);  // the events of the leaf's children so far
    void emit(std::uint32_t node);
    std::size_t inline_mark = 0;
    // A block goes out once it has a next sibling (nothing later changes it) and its nodes go
    // with it; the items of a list at the top go out one by one the same way.
    void stream_closed();
    bool holds_tip(std::uint32_t node) const;
    void open_list_early(std::uint32_t list);
    void finish_list(std::uint32_t list);
    Event list_event(const Node& list) const;
    void compact();
    void drain();  // hands the events but the last to the sink
    const EventSink* sink = nullptr;
    // Without a sink the events are kept in pieces and joined at the end: one list growing by
    // doubling would need twice its size at once.
    std::vector<std::vector<Event>> kept;
    std::vector<std::size_t> kept_at;  // index of each piece's first event
    std::size_t kept_count = 0;
    void join_kept();
    // Blocks go out as they close (see stream_closed) rather than once the tree is whole.
    bool streaming = false;
    // Only the block phase, for the reference and footnote definitions a later parse needs.
    bool collect_only = false;
    std::uint32_t open_list = NIL;  // a top-level list whose start event is out
    std::size_t open_list_event = 0;
    std::size_t compact_at = std::size_t{1} << 14;
    std::string_view clean(std::string_view text);
    bool has_nul = false;

    std::string scratch;

private:
    // The steps of process_line; inline, so that each folds into its one caller, and those that
    // run on every line always do (the rarer block starts stay apart).
    enum class Match : std::uint8_t { No, Yes, LineTaken };  // LineTaken: a closing fence
    enum class Start : std::uint8_t { None, Container, Leaf };  // a container may hold more starts
    inline bool match_open_blocks(std::uint32_t& container, bool& all_matched);  // false: the line is taken
    [[gnu::always_inline]] inline Match match_block(std::uint32_t container);
    inline Match match_indented_container(Node& c, std::uint32_t width, bool blank_continues);
    inline void open_new_blocks(std::uint32_t& container, bool all_matched);
    [[gnu::always_inline]] inline Start open_block_start(std::uint32_t& container, bool all_matched);
    inline void open_block_quote(std::uint32_t& container);
    inline bool open_atx_heading(std::uint32_t& container);
    inline bool open_fenced_code(std::uint32_t& container, char c);
    inline bool open_html_block(std::uint32_t& container, NT ct);
    inline bool setext_heading(std::uint32_t container);
    inline bool open_footnote_def(std::uint32_t& container);
    inline bool open_list_item(std::uint32_t& container, char c, NT ct);
    inline void open_indented_code(std::uint32_t& container);
    [[gnu::always_inline]] inline void add_text_to_container(std::uint32_t container, std::uint32_t last_matched, bool all_matched);
};

// Parses into `doc`, or into `sink` when given; `stream` lets blocks go out as they close, which
// keeps memory near the largest block at the price of a first reading for definitions. Either
// way gives the same events (a streamed top-level list's start aside, see EventSink).
void parse_into(std::string_view source, const Options& options, Document& doc, const EventSink* sink, bool stream);

// Reference definitions at the start of `content`; returns how many bytes they take.
std::size_t parse_reference_defs(Parser& p, std::string_view content);
std::string normalize_label(std::string_view label);
std::string unescape(std::string_view s);  // backslash escapes and entity references
bool scan_link_destination(std::string_view s, std::size_t& pos, std::string_view& raw, bool& angle);
bool scan_link_title(std::string_view s, std::size_t& pos, std::string_view& raw);
std::size_t scan_link_label(std::string_view s, std::size_t pos);  // bytes of [label], or 0
std::size_t scan_html_tag(std::string_view s, std::size_t pos);     // bytes of raw HTML, or 0
int scan_html_block_start(std::string_view line, bool interrupts_paragraph);
bool scan_html_block_end(int type, std::string_view line);
std::size_t scan_entity(std::string_view s, std::size_t pos, std::string& out);  // bytes, or 0

inline bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }
inline bool is_ascii_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// extensions
struct MathMemo {
    long long last[3] = {-1, -1, -1};  // last unescaped run of 1 and 2 dollars seen
    bool scanned = false;              // the scan reached the end once
};
// Where the code span opened by the backtick run [at, run_end) ends, or npos when the run opens
// none; `ctx` is the caller's.
using CodeSpanEnd = std::size_t (*)(void* ctx, std::size_t at, std::size_t run_end);
// Start of the run of exactly n dollars closing math opened before `from`, or npos. Code spans
// bind tighter than math: a dollar inside one (found through `code_end`) closes nothing.
std::size_t math_close(std::string_view s, std::size_t from, std::size_t n, MathMemo& memo, CodeSpanEnd code_end,
                       void* ctx);
std::uint32_t table_try_start(Parser& p, std::uint32_t para);  // the new table, or NIL
void table_add_row(Parser& p, std::uint32_t table);
// With block_id_lines: the current line holds only a caret id, which ends the table.
bool table_block_id_line(const Parser& p);
std::size_t footnote_def_start(std::string_view line, std::string_view& label);
void alert_detect(Parser& p, std::uint32_t quote);
std::uint32_t metadata_block(Parser& p);  // bytes taken at the very start, 0 if none
void task_detect(Parser& p, std::uint32_t item);

}  // namespace norv::markdown::detail
