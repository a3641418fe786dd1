// Inline phase: parses the content of paragraphs, headings and table cells into inline nodes
// (delimiter and bracket stacks as CommonMark describes them), then flattens the tree.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/markdown/internal.hpp"
#include "core/markdown/wikilinks.hpp"

namespace norv::markdown::detail {

namespace {

// Code point that ends just before `pos`, for the flanking test of a delimiter run. The start of
// the text reads as a line feed, so it counts as white space. It steps back over at most three
// continuation bytes to the lead byte: with `é` as c3 a9 and pos 2, i goes from 1 to 0, the lead
// gives 3, and 3 << 6 | 0x29 is U+00E9.
std::uint32_t decode_prev(std::string_view s, std::size_t pos) {
    if (pos == 0) return '\n';
    std::size_t i = pos - 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return c;
    std::size_t k = 0;
    while (i > 0 && k < 3 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) {
        --i;
        ++k;
    }
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t len;
    if (b >= 0xf0) { cp = b & 0x07; len = 4; }
    else if (b >= 0xe0) { cp = b & 0x0f; len = 3; }
    else if (b >= 0xc0) { cp = b & 0x1f; len = 2; }
    else return 0xfffd;
    // The length the lead byte announces must end exactly at `pos`. A three-byte lead with one
    // continuation byte after it gives i + 3 != pos, and so U+FFFD.
    if (i + len != pos) return 0xfffd;
    for (std::size_t j = i + 1; j < pos; ++j) cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3f);
    return cp;
}

// Forward counterpart of decode_prev: the end of the text reads as a line feed, and a stray
// continuation byte or a sequence that would run past the end gives U+FFFD.
std::uint32_t decode_next(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return '\n';
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) return b;
    std::uint32_t cp;
    std::size_t len;
    if (b >= 0xf0) { cp = b & 0x07; len = 4; }
    else if (b >= 0xe0) { cp = b & 0x0f; len = 3; }
    else if (b >= 0xc0) { cp = b & 0x1f; len = 2; }
    else return 0xfffd;
    if (pos + len > s.size()) return 0xfffd;
    for (std::size_t j = pos + 1; j < pos + len; ++j) cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3f);
    return cp;
}

// Beyond ASCII only the space separator category counts, so a no-break space U+00A0 is white space
// here.
bool is_unicode_ws(std::uint32_t c) {
    if (c < 0x80) return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// Symbols count as punctuation beside the punctuation categories proper, so a run next to `€` is
// judged as one next to a quote mark.
bool is_unicode_punct(std::uint32_t c) {
    if (c < 0x80) return is_ascii_punct(static_cast<char>(c));
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_DASH_PUNCTUATION: case U_START_PUNCTUATION: case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION: case U_OTHER_PUNCTUATION: case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION: case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
        return true;
    default:
        return false;
    }
}

// One run of `*`, `_` or `~` that may open or close. `prev` and `next` are indices into delims_,
// not pointers, as the vector grows. `node` is the Text node showing the characters; `num` shrinks
// as pairs use them up, while `orig` keeps the first length for the multiple-of-three rule.
struct Delim {
    std::uint32_t node;
    std::uint32_t prev, next;
    char c;
    int num, orig;
    bool can_open, can_close;
};

// An unmatched `[` or `![`. `delim_bottom` is the last delimiter before it, so that closing the
// link pairs only the delimiters inside. `active` is cleared once a link has closed after it, and
// `bracket_after` is set when another bracket opens after it, which bars its text from serving as
// a reference label.
struct Bracket {
    std::uint32_t node;
    std::size_t pos;  // after '['
    std::uint32_t delim_bottom;
    bool image, active, bracket_after;
};

// Parses one leaf. parse_range() lets step() handle one construct at a time, adding nodes under
// parent_ in text order; emphasis and brackets first go in as plain Text nodes, and are wrapped
// into elements only when their closer turns up.
class Inline {
    static constexpr std::size_t kFlushNodes = 512;

public:
    // White space at the end goes first, so a final line ending gives no break. special_ marks the
    // bytes where text_run() must stop; `~` and `$` are marked only with their option on, and are
    // otherwise swallowed by plain text.
    Inline(Parser& p, std::uint32_t leaf) : p_(p), leaf_(leaf) {
        const Node& n = p.nodes[leaf];
        s_ = n.content;
        while (!s_.empty() && (is_space_or_tab(s_.back()) || is_line_end(s_.back()))) s_.remove_suffix(1);
        in_cell_ = n.type == NT::TableCell;
        std::memset(special_, 0, sizeof special_);
        for (char c : std::string_view("\n\r`\\&<[]!*_")) special_[static_cast<unsigned char>(c)] = true;
        if (p.opt.strikethrough) special_[static_cast<unsigned char>('~')] = true;
        if (p.opt.math) special_[static_cast<unsigned char>('$')] = true;
    }

    void run() {
        // `skip` is capped, as trimming the end may have left less text than it covers.
        std::size_t from = std::min<std::size_t>(p_.nodes[leaf_].skip, s_.size());
        parse_range(leaf_, from, s_.size());
    }

private:
    Parser& p_;
    std::uint32_t leaf_;
    std::string_view s_;
    bool in_cell_ = false;
    bool special_[256];
    std::vector<Delim> delims_;
    // Index of the last delimiter still linked, NIL when none is. Being the head of the backward
    // walk, it must be kept right by whatever adds or removes a delimiter.
    std::uint32_t delim_tail_ = NIL;
    std::vector<Bracket> brackets_;
    std::uint32_t parent_ = NIL;
    // Offsets into s_. end_ is the limit of the range being parsed, which in a wiki link's alias
    // lies before the end of s_, so scans test against end_ and not s_.size().
    std::size_t pos_ = 0, end_ = 0;
    // Per backtick run length, the start of the last run of that length seen, once a scan has
    // reached the end from `from`: an opener after it has no closer, so that runs of any length
    // (growing ones too) are each looked for once.
    struct TickMemo {
        std::array<long long, 81> last;
        std::unordered_map<std::size_t, long long> longer;  // runs of more than 80
        bool scanned = false;
        std::size_t from = 0;
        TickMemo() { last.fill(-1); }
        // Adds a missing entry as -1, "not seen", and hands out a reference to write to; get()
        // reads the same tables without adding one.
        long long& at(std::size_t len) { return len < last.size() ? last[len] : longer.try_emplace(len, -1).first->second; }
        long long get(std::size_t len) const {
            if (len < last.size()) return last[len];
            auto it = longer.find(len);
            return it == longer.end() ? -1 : it->second;
        }
    };
    TickMemo ticks_;
    MathMemo math_memo_;

    // Nodes carry source offsets while the scan works with offsets in s_. Starts and ends go
    // through different maps, so an exclusive end belongs in src_end().
    std::uint32_t src_at(std::size_t off) const { return p_.map_start(p_.nodes[leaf_], static_cast<std::uint32_t>(off)); }
    std::uint32_t src_end(std::size_t off) const { return p_.map_end(p_.nodes[leaf_], static_cast<std::uint32_t>(off)); }

    // The node goes last under parent_, which callers switch for a while to build inside a link.
    // An empty range takes its start for both ends.
    std::uint32_t add(NT t, std::size_t a, std::size_t b) {
        std::uint32_t n = p_.new_node(t, src_at(a), b > a ? src_end(b) : src_at(a));
        p_.append_child(parent_, n);
        return n;
    }

    std::uint32_t add_text(std::size_t a, std::size_t b) {
        std::uint32_t n = add(NT::Text, a, b);
        p_.nodes[n].text = s_.substr(a, b - a);
        return n;
    }

    // For text that differs from its source: `\*` covers two bytes and reads as one. As the
    // lengths differ, emit() will not join such a piece to its neighbours.
    std::uint32_t add_text_decoded(std::size_t a, std::size_t b, std::string_view text) {
        std::uint32_t n = add(NT::Text, a, b);
        p_.nodes[n].text = text;
        return n;
    }

    // Parses [from, to) under `parent`, and is entered again for a wiki link's alias. Delimiters
    // and brackets that were there on entry stay out of reach and are left as they were. parent_
    // and end_ are put back, but pos_ is not: the nested caller must set it.
    void parse_range(std::uint32_t parent, std::size_t from, std::size_t to) {
        std::uint32_t saved_parent = parent_;
        std::size_t saved_end = end_;
        std::uint32_t bottom = delim_tail_;
        std::size_t bracket_bottom = brackets_.size();
        parent_ = parent;
        pos_ = from;
        end_ = to;
        while (pos_ < end_) {
            step();
            // Out of any bracket, what is built so far may be final: settle() finds out, and then
            // its events go out and its nodes are reused, so that a long paragraph of plain lines
            // holds few nodes at a time.
            if (parent == leaf_ && brackets_.empty() && p_.nodes.size() - p_.inline_mark >= flush_at_) settle();
        }
        // What is still unmatched at the end of the range stays as the Text nodes already added;
        // only the bookkeeping is dropped.
        process_emphasis(bottom);
        brackets_.resize(bracket_bottom);
        parent_ = saved_parent;
        end_ = saved_end;
    }

    // Each handler must move pos_ on by at least one byte, or the loop in parse_range() would not
    // end. Characters that turn out to open nothing here fall through to text_run().
    void step() {
        char c = s_[pos_];
        switch (c) {
        case '\n':
        case '\r':
            return newline();
        case '`':
            return code_span();
        case '\\':
            return backslash();
        case '&':
            return entity();
        case '<':
            return angle();
        case '*':
        case '_':
            return delim(c);
        case '~':
            if (p_.opt.strikethrough) return delim(c);
            break;
        case '$':
            if (p_.opt.math) return math();
            break;
        case '[':
            return open_bracket(false);
        case '!':
            if (pos_ + 1 < end_ && s_[pos_ + 1] == '[') return open_bracket(true);
            break;
        case ']':
            return close_bracket();
        default:
            break;
        }
        text_run();
    }

    // Takes the byte at pos_ unseen, which is how a lone `!` becomes text, then runs to the next
    // special byte.
    void text_run() {
        std::size_t a = pos_;
        std::size_t i = pos_ + 1;
        while (i < end_ && !special_[static_cast<unsigned char>(s_[i])]) ++i;
        std::size_t b = i;
        // Spaces before a line ending are left out of the text but not lost: newline() counts them
        // again by looking back. A stretch of nothing but spaces adds no node.
        if (i < end_ && is_line_end(s_[i]))
            while (b > a && is_space_or_tab(s_[b - 1])) --b;
        if (b > a) add_text(a, b);
        pos_ = i;
    }

    // Turns a line ending into a break, with CR LF as one, and skips the indentation of the next
    // line. For "foo  \nbar" nl is 5 and sp is 3, so there are two spaces and a hard break covers
    // 3 to 6; with one space a soft break covers just the line ending. Tabs do not count towards a
    // hard break.
    void newline() {
        std::size_t nl = pos_;
        std::size_t sp = nl;
        while (sp > 0 && s_[sp - 1] == ' ') --sp;
        if (s_[pos_] == '\r') ++pos_;
        if (pos_ < end_ && s_[pos_] == '\n') ++pos_;
        bool hard = nl - sp >= 2;
        if (hard) add(NT::HardBreak, sp, pos_);
        else add(NT::SoftBreak, nl, pos_);
        while (pos_ < end_ && is_space_or_tab(s_[pos_])) ++pos_;
    }

    // Before a line ending it makes a hard break, before ASCII punctuation it yields that
    // character, and anywhere else, the end of the range included, it is a literal backslash.
    void backslash() {
        std::size_t a = pos_;
        if (a + 1 < end_ && is_line_end(s_[a + 1])) {
            pos_ = a + 1;
            if (s_[pos_] == '\r') ++pos_;
            if (pos_ < end_ && s_[pos_] == '\n') ++pos_;
            add(NT::HardBreak, a, pos_);
            while (pos_ < end_ && is_space_or_tab(s_[pos_])) ++pos_;
            return;
        }
        if (a + 1 < end_ && is_ascii_punct(s_[a + 1])) {
            // The escaped character is a view into s_, so nothing is stored. As it goes past
            // step(), it can open or close nothing.
            add_text_decoded(a, a + 2, s_.substr(a + 1, 1));
            pos_ = a + 2;
            return;
        }
        add_text(a, a + 1);
        pos_ = a + 1;
    }

    // A result of 0 from the scan means no reference starts here, and the `&` alone becomes text,
    // so that what follows it is still parsed.
    void entity() {
        std::string out;
        std::size_t n = scan_entity(s_.substr(0, end_), pos_, out);
        if (n == 0) {
            add_text(pos_, pos_ + 1);
            ++pos_;
            return;
        }
        // `out` dies with this call, so the decoded text moves to the parser's store for the node
        // to point at.
        add_text_decoded(pos_, pos_ + n, p_.store(std::move(out)));
        pos_ += n;
    }

    // Closing run of exactly n backticks at or after `from`, or npos. Remembers the runs seen so
    // that many unmatched openers stay linear.
    std::size_t find_backticks(std::size_t from, std::size_t n) {
        // In "`` a ` b" the opener of two scans from 2 to the end and notes a run of one at 5. The
        // opener at 5 then asks from 6: that is past the noted start 2 and the last run of one is
        // at 5, before 6, so the answer comes with no scan.
        if (ticks_.scanned && from >= ticks_.from && ticks_.get(n) < static_cast<long long>(from)) return std::string_view::npos;
        std::size_t i = from;
        while (i < end_) {
            if (s_[i] != '`') {
                const void* q = std::memchr(s_.data() + i, '`', end_ - i);
                if (!q) break;
                i = static_cast<std::size_t>(static_cast<const char*>(q) - s_.data());
            }
            std::size_t b = i;
            while (i < end_ && s_[i] == '`') ++i;
            std::size_t len = i - b;
            long long& last = ticks_.at(len);
            last = std::max(last, static_cast<long long>(b));
            if (len == n) return b;
        }
        // Reached only by a scan that found nothing up to end_. The earliest such start is kept,
        // as it covers the later ones.
        if (!ticks_.scanned || from < ticks_.from) ticks_.from = from;
        ticks_.scanned = true;
        return std::string_view::npos;
    }

    // The end of the code span a backtick run opens, for the math scan.
    static std::size_t code_span_end(void* self, std::size_t at, std::size_t run_end) {
        // `self` is the Inline passed to math_close() as a plain pointer. The result lies after
        // the closing run, not at it, and shares ticks_ with code_span(), so either one's scan
        // spares the other work.
        auto* in = static_cast<Inline*>(self);
        std::size_t close = in->find_backticks(run_end, run_end - at);
        return close == std::string_view::npos ? close : close + (run_end - at);
    }

    // A run of n backticks closes only at another run of exactly n. Without one the whole run
    // becomes text at once, so a shorter part of it cannot open a span. The text stays a view into
    // s_ unless line endings or, in a table cell, `\|` must be rewritten.
    void code_span() {
        std::size_t a = pos_;
        std::size_t i = a;
        while (i < end_ && s_[i] == '`') ++i;
        std::size_t n = i - a;
        std::size_t close = find_backticks(i, n);
        if (close == std::string_view::npos) {
            add_text(a, i);
            pos_ = i;
            return;
        }
        std::string_view body = s_.substr(i, close - i);
        bool needs_copy = false;
        for (char c : body)
            if (is_line_end(c)) { needs_copy = true; break; }
        if (in_cell_ && body.find("\\|") != std::string_view::npos) needs_copy = true;
        std::string_view text = body;
        if (needs_copy) {
            std::string t;
            t.reserve(body.size());
            for (std::size_t k = 0; k < body.size(); ++k) {
                char c = body[k];
                if (c == '\r') {
                    t += ' ';
                    if (k + 1 < body.size() && body[k + 1] == '\n') ++k;
                } else if (c == '\n') {
                    t += ' ';
                } else if (in_cell_ && c == '\\' && k + 1 < body.size() && body[k + 1] == '|') {
                    t += '|';
                    ++k;
                } else {
                    t += c;
                }
            }
            text = p_.store(std::move(t));
        }
        // One space goes from each side only if both sides have one and something else is there:
        // "` `` `" yields two backticks, while a span of spaces alone keeps them all.
        bool all_space = true;
        for (char c : text)
            if (c != ' ') { all_space = false; break; }
        if (!all_space && text.size() >= 2 && text.front() == ' ' && text.back() == ' ')
            text = text.substr(1, text.size() - 2);
        std::uint32_t node = add(NT::Code, a, close + n);
        p_.nodes[node].text = text;
        pos_ = close + n;
    }

    // One dollar is inline math, two are display math, and a longer run opens nothing.
    // math_close() is given code_span_end() so that it can find where code spans end, and
    // math_memo_ to keep between calls.
    void math() {
        std::size_t a = pos_;
        std::size_t i = a;
        while (i < end_ && s_[i] == '$') ++i;
        std::size_t n = i - a;
        // A single dollar before white space opens nothing.
        const bool opens = n == 2 || (n == 1 && i < end_ && s_[i] != ' ' && s_[i] != '\t' && s_[i] != '\n' && s_[i] != '\r');
        std::size_t close = opens ? math_close(s_.substr(0, end_), i, n, math_memo_, &Inline::code_span_end, this) : std::string_view::npos;
        // An empty pair counts as no math: close == i means nothing stands between the runs, and
        // the opening run becomes text.
        if (close == std::string_view::npos || close == i) {
            add_text(a, i);
            pos_ = i;
            return;
        }
        std::uint32_t node = add(n == 1 ? NT::InlineMath : NT::DisplayMath, a, close + n);
        p_.nodes[node].text = s_.substr(i, close - i);
        pos_ = close + n;
    }

    // Tries a URI autolink, then an email autolink, then an HTML tag, and at last leaves a literal
    // `<`. Each attempt scans with its own index, so a failed one leaves pos_ where it was.
    void angle() {
        std::size_t a = pos_;
        // URI autolink
        std::size_t i = a + 1;
        std::size_t sb = i;
        while (i < end_ && (std::isalnum(static_cast<unsigned char>(s_[i])) || s_[i] == '+' || s_[i] == '.' || s_[i] == '-') && i - sb <= 32) ++i;
        // A scheme has 2 to 32 characters and starts with a letter. The loop above may count up to
        // 33, which is what makes a longer scheme fail here instead of being cut to 32.
        if (i - sb >= 2 && i - sb <= 32 && std::isalpha(static_cast<unsigned char>(s_[sb])) && i < end_ && s_[i] == ':') {
            std::size_t j = i + 1;
            while (j < end_ && s_[j] != '>' && s_[j] != '<' && static_cast<unsigned char>(s_[j]) > 0x20) ++j;
            if (j < end_ && s_[j] == '>') {
                autolink(a, sb, j, LinkType::Autolink);
                return;
            }
        }
        // email autolink
        i = a + 1;
        while (i < end_ && (std::isalnum(static_cast<unsigned char>(s_[i])) || std::strchr(".!#$%&'*+/=?^_`{|}~-", s_[i]) != nullptr) && s_[i] != 0) ++i;
        if (i > a + 1 && i < end_ && s_[i] == '@') {
            std::size_t j = i + 1;
            bool ok = true;
            // One turn for each domain label: 1 to 63 letters, digits or hyphens, with no hyphen
            // first or last. A label of 64 stops the count at 63, the next character is then
            // neither `.` nor `>`, and the whole is no address.
            while (true) {
                std::size_t lb = j;
                while (j < end_ && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '-') && j - lb < 63) ++j;
                if (j == lb || !std::isalnum(static_cast<unsigned char>(s_[lb])) || !std::isalnum(static_cast<unsigned char>(s_[j - 1]))) { ok = false; break; }
                if (j < end_ && s_[j] == '.') { ++j; continue; }
                break;
            }
            if (ok && j < end_ && s_[j] == '>') {
                autolink(a, a + 1, j, LinkType::Email);
                return;
            }
        }
        // The scanner gets the text cut at end_ but not at its front, so offsets stay those of s_
        // while a tag cannot run out of the range.
        std::size_t n = scan_html_tag(s_.substr(0, end_), a);
        if (n) {
            std::uint32_t node = add(NT::HtmlInline, a, a + n);
            p_.nodes[node].text = s_.substr(a, n);
            pos_ = a + n;
            return;
        }
        add_text(a, a + 1);
        pos_ = a + 1;
    }

    // `a` is the `<`, `e` the `>`, and [b, e) serves both as the destination and as the link's
    // text. Neither escapes nor entities are decoded in it, and an email address gets no scheme:
    // link_type tells the two apart.
    void autolink(std::size_t a, std::size_t b, std::size_t e, LinkType t) {
        // A wiki link's alias is its link's text, which holds no link.
        if (alias_depth_ > 0) {
            add_text(a, e + 1);
            pos_ = e + 1;
            return;
        }
        std::uint32_t link = add(NT::Link, a, e + 1);
        p_.nodes[link].text = s_.substr(b, e - b);
        p_.nodes[link].link_type = t;
        std::uint32_t saved = parent_;
        parent_ = link;
        add_text(b, e);
        parent_ = saved;
        pos_ = e + 1;
    }

    // Adds the run as text and, if its surroundings let it open or close, queues it for
    // process_emphasis(). Nothing is paired here, since a later link or code span may still claim
    // what follows.
    void delim(char c) {
        std::size_t a = pos_;
        std::size_t i = a;
        while (i < end_ && s_[i] == c) ++i;
        std::size_t n = i - a;
        std::uint32_t before = decode_prev(s_, a);
        // The right side stops at end_, where it reads as a line end. The left side looks into all
        // of s_, so a run that starts an alias sees the `|` before it, which is punctuation.
        std::uint32_t after = i < end_ ? decode_next(s_, i) : '\n';
        bool after_ws = is_unicode_ws(after), before_ws = is_unicode_ws(before);
        bool after_p = is_unicode_punct(after), before_p = is_unicode_punct(before);
        bool left = !after_ws && (!after_p || before_ws || before_p);
        bool right = !before_ws && (!before_p || after_ws || after_p);
        bool can_open, can_close;
        // Underscores inside a word do nothing: in `a_b_c` each run is both left and right
        // flanking with no punctuation beside it, so it can neither open nor close. Asterisks in
        // the same place could do both.
        if (c == '_') {
            can_open = left && (!right || before_p);
            can_close = right && (!left || after_p);
        } else {
            can_open = left;
            can_close = right;
        }
        std::uint32_t node = add_text(a, i);
        pos_ = i;
        if (c == '~' && n > 2) return;
        if (!can_open && !can_close) return;
        Delim d{node, delim_tail_, NIL, c, static_cast<int>(n), static_cast<int>(n), can_open, can_close};
        delims_.push_back(d);
        std::uint32_t idx = static_cast<std::uint32_t>(delims_.size() - 1);
        if (delim_tail_ != NIL) delims_[delim_tail_].next = idx;
        delim_tail_ = idx;
    }

    // Only unlinks: the entry stays in delims_, so indices held by brackets and other entries do
    // not shift.
    void remove_delim(std::uint32_t d) {
        Delim& x = delims_[d];
        if (x.prev != NIL) delims_[x.prev].next = x.next;
        if (x.next != NIL) delims_[x.next].prev = x.prev;
        else delim_tail_ = x.prev;
    }

    // Out of any bracket, the closers so far find their openers now as they would at the end,
    // since a closer only looks back; the openers left wait for later closers. When none is
    // left, the leaf's nodes so far are final.
    void settle() {
        if (delim_tail_ != NIL) process_emphasis(NIL, false);
        if (delim_tail_ == NIL) {
            // Flushing cuts the leaf's inline nodes off the node table, so no delimiter or bracket
            // may still name one. That is why it waits for an empty list and for brackets_ to be
            // empty; the unlinked entries left in delims_ can then go too.
            p_.flush_inlines(leaf_);
            delims_.clear();
            flush_at_ = kFlushNodes;
        } else {
            // An opener that waits long: try again when the leaf has twice the nodes.
            flush_at_ = 2 * (p_.nodes.size() - p_.inline_mark);
        }
    }

    // Pairs the delimiters after `bottom`, or all of them for NIL: walks closers forward and looks
    // back from each for the nearest opener that fits. With `drop` false the openers left stay
    // linked, so that closers still to come can find them.
    void process_emphasis(std::uint32_t bottom, bool drop = true) {
        // openers_bottom per (char, can_open, length mod 3)
        std::uint32_t ob[3][2][3];
        for (auto& a : ob)
            for (auto& b : a)
                for (auto& c : b) c = bottom;
        std::uint32_t closer = bottom == NIL ? NIL : delims_[bottom].next;
        if (bottom == NIL) {
            // first delimiter of the whole list
            std::uint32_t d = delim_tail_;
            while (d != NIL && delims_[d].prev != NIL) d = delims_[d].prev;
            closer = d;
        }
        while (closer != NIL) {
            Delim& cl = delims_[closer];
            if (!cl.can_close) {
                closer = cl.next;
                continue;
            }
            int ci = cl.c == '*' ? 0 : cl.c == '_' ? 1 : 2;
            // How far back a closer of this kind has already looked in vain. Later closers alike
            // in character, opening ability and length modulo 3 stop there, which keeps long rows
            // of unmatched runs from being searched over and over.
            std::uint32_t& obr = ob[ci][cl.can_open ? 1 : 0][cl.orig % 3];
            std::uint32_t opener = cl.prev;
            bool found = false;
            while (opener != NIL && opener != bottom && opener != obr) {
                Delim& op = delims_[opener];
                if (op.c == cl.c && op.can_open) {
                    // When either run can both open and close, lengths adding up to a multiple of
                    // three do not pair unless both are such multiples. In `*foo**bar*` the middle
                    // run would make 1 + 2 = 3 with either neighbour and is skipped, so the outer
                    // two pair up around `foo**bar`.
                    bool odd = (cl.can_open || op.can_close) && cl.orig % 3 != 0 && (op.orig + cl.orig) % 3 == 0;
                    if (!odd) {
                        // Tildes: the opener so found must have the closer's length.
                        found = cl.c != '~' || op.num == cl.num;
                        break;
                    }
                }
                opener = op.prev;
            }
            std::uint32_t old = closer;
            if (found) {
                // Gives back the same closer while it has characters left, so that it can pair
                // again with an opener further out, and otherwise the next delimiter.
                closer = insert_emph(opener, closer);
            } else {
                closer = delims_[closer].next;
                // All before this run has been tried, so the next closer of the kind need not go
                // past it. A run that cannot open either is of no more use and is unlinked; its
                // text stays.
                obr = delims_[old].prev;
                if (!delims_[old].can_open) remove_delim(old);
            }
        }
        // drop the delimiters above bottom
        if (drop)
            while (delim_tail_ != bottom && delim_tail_ != NIL) remove_delim(delim_tail_);
    }

    // Wraps what lies between the two runs in a new element. Tildes use up the whole run; the
    // others take two characters when both sides have two, else one. For `***a**` that is 2,
    // giving strong text after a leftover `*`.
    std::uint32_t insert_emph(std::uint32_t opener, std::uint32_t closer) {
        Delim& op = delims_[opener];
        Delim& cl = delims_[closer];
        int use = cl.c == '~' ? cl.num : (cl.num >= 2 && op.num >= 2 ? 2 : 1);
        Node& ot = p_.nodes[op.node];
        Node& ct = p_.nodes[cl.node];
        op.num -= use;
        cl.num -= use;
        // The opener gives up its last characters and the closer its first ones, so the element's
        // range takes in exactly the ones used: in `**a**` the runs are 0 to 2 and 3 to 5, and the
        // element spans 0 to 5.
        ot.text = ot.text.substr(0, ot.text.size() - use);
        ot.end -= use;
        std::uint32_t estart = ot.end;
        std::uint32_t eend = ct.start + use;
        ct.text = ct.text.substr(use);
        ct.start += use;
        NT t = cl.c == '~' ? NT::Strike : use == 2 ? NT::Strong : NT::Emph;
        // new_node() can move the node table, so `ot` and `ct` must not be used from here on;
        // nodes are looked up by index again. `op` and `cl` live in delims_ and remain good.
        std::uint32_t em = p_.new_node(t, estart, eend);
        // move the nodes between the delimiters into the new element
        std::uint32_t n = p_.nodes[op.node].next;
        while (n != NIL && n != cl.node) {
            std::uint32_t nx = p_.nodes[n].next;
            p_.unlink(n);
            p_.append_child(em, n);
            n = nx;
        }
        p_.insert_after(op.node, em);
        // delimiters between opener and closer are gone
        std::uint32_t d = delims_[opener].next;
        while (d != NIL && d != closer) {
            std::uint32_t nx = delims_[d].next;
            remove_delim(d);
            d = nx;
        }
        // A used-up run has empty text, so its node leaves the tree. One with characters left
        // keeps both its node and its place in the list.
        if (delims_[opener].num == 0) {
            p_.unlink(delims_[opener].node);
            remove_delim(opener);
        }
        if (delims_[closer].num == 0) {
            std::uint32_t nx = delims_[closer].next;
            p_.unlink(delims_[closer].node);
            remove_delim(closer);
            return nx;
        }
        return closer;
    }

    // A wiki link is tried first and, if it fails, changes nothing. Otherwise the bracket is added
    // as text, which is what it remains unless close_bracket() replaces it by a link.
    void open_bracket(bool image) {
        std::size_t a = pos_;
        std::size_t b = a + (image ? 2 : 1);
        if (p_.opt.wikilinks && b < end_ && s_[b] == '[' && wikilink(a, b + 1, image)) return;
        std::uint32_t node = add_text(a, b);
        if (!brackets_.empty()) brackets_.back().bracket_after = true;
        brackets_.push_back(Bracket{node, b, delim_tail_, image, true, false});
        pos_ = b;
    }

    bool wikilink(std::size_t a, std::size_t inner, bool image);

    // Decides what the last open bracket becomes: an inline link, then a reference, then a
    // footnote reference, else plain text. Whatever the outcome, the bracket is popped, so each
    // one is tried once.
    void close_bracket() {
        std::size_t close = pos_;
        pos_ = close + 1;
        // Brackets below the floor were opened outside the alias being parsed, and a `]` within it
        // must not close them.
        if (brackets_.empty() || brackets_.size() <= bracket_floor()) {
            add_text(close, close + 1);
            return;
        }
        Bracket br = brackets_.back();
        if (!br.active) {
            brackets_.pop_back();
            add_text(close, close + 1);
            return;
        }
        std::size_t after = pos_;
        std::string_view dest, title;
        bool matched = false;
        LinkType lt = LinkType::Inline;
        bool dest_raw = true;
        // inline link
        if (after < end_ && s_[after] == '(') {
            std::size_t q = after + 1;
            while (q < end_ && (is_space_or_tab(s_[q]) || is_line_end(s_[q]))) ++q;
            std::string_view sv = s_.substr(0, end_);
            std::size_t d0 = q;
            std::string_view raw;
            bool angle = false;
            bool ok = true;
            if (q < end_ && s_[q] == ')') {
                raw = {};
            } else if (!scan_link_destination(sv, q, raw, angle)) {
                ok = false;
            }
            if (ok) {
                std::size_t after_dest = q;
                while (q < end_ && (is_space_or_tab(s_[q]) || is_line_end(s_[q]))) ++q;
                std::string_view traw;
                bool has_title = false;
                // A title must be set off from the destination by white space. q == d0 is the case
                // in which no destination was read at all.
                if (q > after_dest || q == d0) {
                    std::size_t t = q;
                    if (scan_link_title(sv, t, traw)) {
                        has_title = true;
                        q = t;
                        while (q < end_ && (is_space_or_tab(s_[q]) || is_line_end(s_[q]))) ++q;
                    }
                }
                // Without the closing parenthesis `after` has not moved, so the reference forms
                // below still start right behind the `]`.
                if (q < end_ && s_[q] == ')') {
                    matched = true;
                    dest = raw;
                    title = has_title ? traw : std::string_view{};
                    after = q + 1;
                }
            }
        }
        if (!matched) {
            std::size_t n = scan_link_label(s_.substr(0, end_), after);
            // The length counts both brackets. An empty `[]` holds no label but marks a collapsed
            // reference, so it is given its length 2 by hand.
            if (n == 0 && after + 1 < end_ && s_[after] == '[' && s_[after + 1] == ']') n = 2;
            std::string_view label;
            std::size_t next = after;
            // Where the link ends if the label is defined. With `[foo][bar]` after is 5 and n is
            // 5, so the label is `bar` and next is 10; `[foo][]` has label `foo` and next 7; a
            // bare `[foo]` has next 5. An undefined `bar` does not fall back to `foo`.
            if (n > 2) {
                label = s_.substr(after + 1, n - 2);
                lt = LinkType::Reference;
                next = after + n;
            } else if (n == 2 || (n == 0 && !br.bracket_after)) {
                // collapsed or shortcut: the bracket text is the label
                if (!br.bracket_after) {
                    label = s_.substr(br.pos, close - br.pos);
                    lt = n == 2 ? LinkType::Collapsed : LinkType::Shortcut;
                    next = n == 2 ? after + 2 : after;
                }
            }
            if (!label.empty() && label.size() <= 999) {
                auto it = p_.refs.find(normalize_label(label));
                if (it != p_.refs.end()) {
                    matched = true;
                    dest = it->second.dest;
                    title = it->second.title;
                    dest_raw = false;
                    after = next;
                }
            }
        }
        if (!matched && p_.opt.footnotes && !br.image) {
            std::uint32_t first = p_.nodes[br.node].next;
            // The label counts only if the bracket's whole content is one Text node. The reference
            // then takes the place of both that node and the bracket's own.
            if (first != NIL && p_.nodes[first].type == NT::Text && p_.nodes[first].next == NIL) {
                std::string_view lit = s_.substr(br.pos, close - br.pos);
                if (lit.size() > 1 && lit[0] == '^') {
                    std::string key = normalize_label(lit.substr(1));
                    auto it = p_.footnotes.find(key);
                    if (it != p_.footnotes.end()) {
                        Node& on = p_.nodes[br.node];
                        std::uint32_t fr = p_.new_node(NT::FootnoteRef, on.start, src_end(close + 1));
                        p_.nodes[fr].text = it->second;
                        p_.unlink(first);
                        p_.insert_after(br.node, fr);
                        p_.unlink(br.node);
                        brackets_.pop_back();
                        return;
                    }
                }
            }
        }
        if (!matched) {
            brackets_.pop_back();
            add_text(close, close + 1);
            return;
        }
        Node& on = p_.nodes[br.node];
        // The start is read from `on` before the call, which can move the node table; `on` is
        // stale afterwards, and `ln` is fetched anew.
        std::uint32_t link = p_.new_node(br.image ? NT::Image : NT::Link, on.start, src_end(after));
        Node& ln = p_.nodes[link];
        if (dest_raw) {
            // An inline destination or title is still raw here; one with neither a backslash nor
            // an ampersand has nothing to decode and stays a view. Those from a definition are
            // used as they were recorded.
            ln.text = dest.find_first_of("\\&") == std::string_view::npos ? dest : p_.store(unescape(dest));
            ln.title = title.find_first_of("\\&") == std::string_view::npos ? title : p_.store(unescape(title));
        } else {
            ln.text = dest;
            ln.title = title;
        }
        ln.link_type = lt;
        std::uint32_t n = p_.nodes[br.node].next;
        // The closing bracket has added no node yet, so all siblings after the opening one are the
        // link's content.
        while (n != NIL) {
            std::uint32_t nx = p_.nodes[n].next;
            p_.unlink(n);
            p_.append_child(link, n);
            n = nx;
        }
        p_.insert_after(br.node, link);
        p_.unlink(br.node);
        // Pairs and drops the delimiters inside the link now, so that no emphasis can cross its
        // edge: in `*a [b*](c)` the inner run finds no opener above the bottom and stays text,
        // while the outer one goes on waiting.
        process_emphasis(br.delim_bottom);
        brackets_.pop_back();
        // Images are exempt, so `[![a](b)](c)` can still become a link around an image.
        if (!br.image) deactivate_links();
        pos_ = after;
    }

    // Number of brackets that were open when the alias began, 0 outside one.
    std::size_t floor_ = 0;
    unsigned alias_depth_ = 0;  // wiki link aliases being parsed
    std::size_t bracket_floor() const { return floor_; }
    // A link's text holds no link: the brackets before it open none.
    void deactivate_links() {
        for (auto& b : brackets_)
            if (!b.image) b.active = false;
    }
    std::size_t flush_at_ = kFlushNodes;  // leaf nodes at which settle() is tried
};

// Returns false before adding any node, so that open_bracket() can go on as for a plain bracket.
// `inner` lies after both brackets, hence inner - 2 is where they start, also for an image, whose
// `a` is at the `!`.
bool Inline::wikilink(std::size_t a, std::size_t inner, bool image) {
    auto wl = wikilink_at(s_.substr(0, end_), inner - 2);
    if (!wl) return false;
    std::string_view target = wl->target(s_);
    if (target.empty()) return false;
    std::size_t close = wl->close;
    std::uint32_t link = add(image ? NT::Image : NT::Link, a, close + 2);
    Node& ln = p_.nodes[link];
    ln.link_type = LinkType::WikiLink;
    ln.text = target;
    ln.has_pipe = wl->has_pipe();
    // Without a pipe the text between the brackets is shown as written, with no inline parsing.
    // `ln` is finished with by now, as adding a node can move the table it points into.
    if (!wl->has_pipe()) {
        std::uint32_t saved = parent_;
        parent_ = link;
        add_text(inner, close);
        parent_ = saved;
    } else {
        std::size_t saved_floor = floor_;
        floor_ = brackets_.size();
        // The alias is scanned up to its own end: what that teaches about later runs holds
        // only there, and what the paragraph's scans learnt holds again after it.
        TickMemo outer_ticks = std::move(ticks_);
        MathMemo outer_math = math_memo_;
        ticks_ = TickMemo();
        math_memo_ = MathMemo();
        ++alias_depth_;
        parse_range(link, wl->pipe + 1, close);
        --alias_depth_;
        ticks_ = std::move(outer_ticks);
        math_memo_ = outer_math;
        floor_ = saved_floor;
    }
    if (!image) deactivate_links();
    // parse_range() has left pos_ somewhere in the link, so it is set past the closing `]]` here.
    pos_ = close + 2;
    return true;
}

}  // namespace

// Runs the inline phase for one leaf, which emit() asks for just after the leaf's start event.
// Headings without content yet have it built first.
void Parser::parse_inlines_of(std::uint32_t leaf) {
    Node& n = nodes[leaf];
    if (n.type == NT::Heading && n.seg_count == 0 && n.content.empty()) build_content(n, true);
    // Nodes from this index on are the leaf's inline nodes. Both flush_inlines() and emit() cut
    // the table back to it, so block nodes must not be added while a leaf is being parsed.
    inline_mark = nodes.size();
    Inline in(*this, leaf);
    in.run();
}

// Sends out the leaf's children so far and frees them. The leaf's links are cleared before the
// cut, as they would otherwise name nodes that are gone; any other index from inline_mark on is
// dead after this.
void Parser::flush_inlines(std::uint32_t leaf) {
    for (std::uint32_t c = nodes[leaf].first; c != NIL; c = nodes[c].next) emit(c);
    nodes[leaf].first = nodes[leaf].last = NIL;
    nodes.resize(inline_mark);
}

// ---- events -------------------------------------------------------------------------------

namespace {
bool leaf_text_event(const Event& e) { return e.kind == EventKind::Text || e.kind == EventKind::Html; }
bool inline_leaf(NT t) { return t == NT::Paragraph || t == NT::Heading || t == NT::TableCell; }
}  // namespace

std::string_view Parser::clean(std::string_view text) {
    // U+0000 reads as U+FFFD, as CommonMark requires; the source itself stays untouched.
    if (!has_nul || text.find('\0') == std::string_view::npos) return text;
    std::string t;
    t.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\0') t += "\xef\xbf\xbd";
        else t += c;
    }
    return store(std::move(t));
}

// Appends the events of `root` and all below it, but not of its siblings. Inline nodes are made
// when the walk gets to their leaf and dropped when it leaves.
void Parser::emit(std::uint32_t root) {
    auto& ev = doc.events;
    auto push_leaf = [&](EventKind k, std::uint32_t a, std::uint32_t b, std::string_view text) {
        text = clean(text);
        // A piece joins the last event only if both are verbatim and they touch in the source as
        // well as in memory: "foo" at 0 to 3 and "!" at 3 to 4 become one event of 0 to 4. A
        // length that differs from its range shows decoded text, which stays on its own.
        if ((k == EventKind::Text || k == EventKind::Html) && !ev.empty()) {
            Event& last = ev.back();
            // Contiguous verbatim pieces form one event.
            if (last.kind == k && leaf_text_event(last) && last.end == a &&
                last.text.data() + last.text.size() == text.data() && last.end - last.start == last.text.size() &&
                b - a == text.size()) {
                last.end = b;
                last.text = std::string_view(last.text.data(), last.text.size() + text.size());
                return;
            }
        }
        Event e;
        e.kind = k;
        e.start = a;
        e.end = b;
        e.text = text;
        ev.push_back(e);
    };
    // True for an element, which needs its children walked and an end event; false for a leaf,
    // which has been pushed whole. The range is kept from ending before it starts.
    auto start_event = [&](std::uint32_t id) -> bool {
        const Node& n = nodes[id];
        Event e;
        e.kind = EventKind::Start;
        e.start = n.start;
        e.end = std::max(n.start, n.end);
        switch (n.type) {
        case NT::Paragraph: e.tag = Tag::Paragraph; break;
        case NT::Heading: e.tag = Tag::Heading; e.level = n.level; break;
        case NT::BlockQuote: e.tag = Tag::BlockQuote; e.alert = n.alert; break;
        case NT::CodeBlock:
            e.tag = Tag::CodeBlock;
            e.code_kind = n.fenced ? CodeBlockKind::Fenced : CodeBlockKind::Indented;
            e.text = n.text;
            break;
        case NT::HtmlBlock: e.tag = Tag::HtmlBlock; break;
        case NT::List: e = list_event(n); break;
        case NT::Item: e.tag = Tag::Item; break;
        case NT::FootnoteDef: e.tag = Tag::FootnoteDefinition; e.text = n.text; break;
        case NT::Table:
            e.tag = Tag::Table;
            e.align_first = n.align_first;
            e.align_count = n.align_count;
            break;
        case NT::TableHead: e.tag = Tag::TableHead; break;
        case NT::TableRow: e.tag = Tag::TableRow; break;
        case NT::TableCell: e.tag = Tag::TableCell; break;
        case NT::Metadata: e.tag = Tag::MetadataBlock; break;
        case NT::Emph: e.tag = Tag::Emphasis; break;
        case NT::Strong: e.tag = Tag::Strong; break;
        case NT::Strike: e.tag = Tag::Strikethrough; break;
        case NT::Link:
        case NT::Image:
            e.tag = n.type == NT::Link ? Tag::Link : Tag::Image;
            e.text = n.text;
            e.title = n.title;
            e.link_type = n.link_type;
            e.has_pipe = n.has_pipe;
            break;
        default: {
            // leaves
            switch (n.type) {
            case NT::Text: push_leaf(EventKind::Text, n.start, n.end, n.text); break;
            case NT::SoftBreak: push_leaf(EventKind::SoftBreak, n.start, n.end, {}); break;
            case NT::HardBreak: push_leaf(EventKind::HardBreak, n.start, n.end, {}); break;
            case NT::Code: push_leaf(EventKind::Code, n.start, n.end, n.text); break;
            case NT::HtmlInline: push_leaf(EventKind::InlineHtml, n.start, n.end, n.text); break;
            case NT::InlineMath: push_leaf(EventKind::InlineMath, n.start, n.end, n.text); break;
            case NT::DisplayMath: push_leaf(EventKind::DisplayMath, n.start, n.end, n.text); break;
            case NT::FootnoteRef: push_leaf(EventKind::FootnoteReference, n.start, n.end, n.text); break;
            case NT::ThematicBreak: push_leaf(EventKind::Rule, n.start, n.end, {}); break;
            case NT::TaskMarker: {
                push_leaf(EventKind::TaskMarker, n.start, n.end, {});
                ev.back().checked = n.checked;
                break;
            }
            default: break;
            }
            return false;
        }
        }
        e.text = clean(e.text);
        // The title shares its room with a list's number and a table's alignments, so it may be
        // read only on links and images.
        if (n.type == NT::Link || n.type == NT::Image) e.title = clean(e.title);
        ev.push_back(e);
        // leaf lines of code, HTML and metadata blocks
        if (n.type == NT::CodeBlock || n.type == NT::HtmlBlock) {
            EventKind k = n.type == NT::CodeBlock ? EventKind::Text : EventKind::Html;
            // Line endings read as a line feed; a code line always ends with one.
            for (std::uint32_t i = 0; i < n.line_count; ++i) {
                const Line& l = lines[n.line_first + i];
                std::uint32_t body = l.end;
                if (body > l.start && src[body - 1] == '\n') --body;
                if (body > l.start && src[body - 1] == '\r') --body;
                bool eol = body < l.end || k == EventKind::Text;
                // A line goes out as a view of the source when that already reads as wanted. "x\n"
                // does; "x\r\n" is copied as "x\n", a last code line without an ending is copied
                // to gain one, and a line with `pad` is copied to get its spaces in front.
                bool view = l.pad == 0 && (body == l.end ? !eol : (l.end - body == 1 && src[body] == '\n'));
                if (view) {
                    if (l.end > l.start) push_leaf(k, l.start, l.end, src.substr(l.start, l.end - l.start));
                } else {
                    std::string t(l.pad, ' ');
                    t.append(src.data() + l.start, body - l.start);
                    if (eol) t += '\n';
                    push_leaf(k, l.start, l.end, store(std::move(t)));
                }
            }
        } else if (n.type == NT::Metadata) {
            // The range comes from the distance between pointers, so this text must be a view into
            // the source.
            if (!n.text.empty())
                push_leaf(EventKind::Text, static_cast<std::uint32_t>(n.text.data() - src.data()),
                          static_cast<std::uint32_t>(n.text.data() - src.data() + n.text.size()), n.text);
        }
        return true;
    };
    // Iterative walk: deep nesting must not exhaust the stack.
    std::vector<std::pair<std::uint32_t, Event>> stack;  // node, its start event
    std::uint32_t cur = root;
    while (true) {
        if (ev.size() >= kDrainAt) drain();
        if (cur != NIL) {
            // Taken after drain(), which shifts events to the front and would make an earlier
            // index wrong.
            std::size_t at = ev.size();
            if (nodes[cur].type == NT::Item && opt.tasklists) task_detect(*this, cur);
            if (start_event(cur)) {
                // The start event is copied before the inline phase runs, since flushing and
                // draining there can send the original away.
                stack.emplace_back(cur, ev[at]);
                if (inline_leaf(nodes[cur].type)) parse_inlines_of(cur);
                cur = nodes[cur].first;
                continue;
            }
            cur = nodes[cur].next;
            if (stack.empty()) return;  // root was a leaf
            continue;
        }
        if (stack.empty()) return;
        auto [id, e] = stack.back();  // the end event repeats the start's attributes
        stack.pop_back();
        e.kind = EventKind::End;
        ev.push_back(e);
        // inline_mark still belongs to this leaf, as no other leaf can have been parsed since:
        // leaves of this kind have only inline nodes below them.
        if (inline_leaf(nodes[id].type)) {
            // The leaf's inline nodes are out; the next leaf reuses their room.
            nodes[id].first = nodes[id].last = NIL;
            nodes.resize(inline_mark);
        }
        if (stack.empty()) return;
        cur = nodes[id].next;
    }
}


Event Parser::list_event(const Node& n) const {
    Event e;
    e.kind = EventKind::Start;
    e.tag = Tag::List;
    e.start = n.start;
    e.end = std::max(n.start, n.end);
    e.ordered = n.ordered;
    e.start_number = n.list_start;
    e.tight = n.tight;
    return e;
}

// Hands the events so far to the sink or, without one, sets them aside as a piece for join_kept().
// This bounds doc.events, so an index into it does not survive the call.
void Parser::drain() {
    auto& ev = doc.events;
    if (ev.size() < 2) return;
    // The last event stays: the next text may still join it.
    std::span<const Event> out(ev.data(), ev.size() - 1);
    if (sink) {
        (*sink)(out);
    } else {
        // Position of the piece's first event in the whole stream. After pieces of 100 and 50
        // events kept_at holds 0 and 100 and kept_count is 150, so doc.events[i] is event 150 + i.
        kept_at.push_back(kept_count);
        kept.emplace_back(out.begin(), out.end());
        kept_count += out.size();
    }
    ev.front() = ev.back();
    ev.resize(1);
}

void Parser::join_kept() {
    if (kept.empty()) return;
    std::vector<Event> all;
    all.reserve(kept_count + doc.events.size());
    for (auto& piece : kept) {
        all.insert(all.end(), piece.begin(), piece.end());
        // Swapping with an empty vector gives the piece's memory back at once, so that the stream
        // is not held twice in full.
        std::vector<Event>().swap(piece);
    }
    all.insert(all.end(), doc.events.begin(), doc.events.end());
    doc.events = std::move(all);
    kept.clear();
    kept_at.clear();
    kept_count = 0;
}

// Walks up from `tip` through its parents; NIL above the root ends it. A node on that path can
// still gain content and must not go out.
bool Parser::holds_tip(std::uint32_t node) const {
    for (std::uint32_t t = tip; t != NIL; t = nodes[t].parent)
        if (t == node) return true;
    return false;
}

// Sends the start of a list that is still growing, so that its finished items can go out before it
// ends. It needs at least one item. The end and the tightness in this event are provisional.
void Parser::open_list_early(std::uint32_t list) {
    Node& n = nodes[list];
    n.start = nodes[n.first].start;  // where finalizing would put it
    open_list = list;
    // Position in the whole stream, taken before the push, so that finish_list() finds the event
    // even after drains.
    open_list_event = kept_count + doc.events.size();
    doc.events.push_back(list_event(n));
}

// Sends the items left and the end event of a list opened early. With a sink the start is left as
// it was, so only the end event is sure to carry the final range and tightness.
void Parser::finish_list(std::uint32_t list) {
    for (std::uint32_t c = nodes[list].first; c != NIL; c = nodes[c].next) emit(c);
    Event e = list_event(nodes[list]);
    if (!sink) {
        // Kept events get the start as it turned out.
        std::size_t at = open_list_event;
        if (at >= kept_count) {
            doc.events[at - kept_count] = e;
        } else {
            // The last piece that starts at or before `at` holds the event: with kept_at 0 and 100
            // and `at` 120, the bound is index 2, less one is piece 1, and the event is number 20
            // in it.
            std::size_t piece = static_cast<std::size_t>(std::upper_bound(kept_at.begin(), kept_at.end(), at) - kept_at.begin()) - 1;
            kept[piece][at - kept_at[piece]] = e;
        }
    }
    e.kind = EventKind::End;
    doc.events.push_back(e);
    open_list = NIL;
}

// Sends out and unlinks the blocks at the top that can no longer change, in document order,
// stopping at the first that still may. With collect_only they are unlinked without giving events.
void Parser::stream_closed() {
    std::uint32_t top;
    while ((top = nodes[0].first) != NIL) {
        const Node& t = nodes[top];
        // Whole means followed by a sibling, closed, and not holding the tip. `t` is not read
        // after the emit below, which can move the node table.
        if (t.next != NIL && !t.open && !holds_tip(top)) {
            if (top == open_list) {
                if (collect_only) open_list = NIL;
                else finish_list(top);
            } else if (!collect_only) {
                emit(top);
            }
            unlink(top);
            continue;
        }
        if (t.type == NT::List && top != open_list) {
            std::uint32_t item = t.first;
            if (item != NIL && nodes[item].next != NIL && !nodes[item].open && !holds_tip(item)) {
                if (collect_only) open_list = top;
                else open_list_early(top);
            }
        }
        break;
    }
    if (top != NIL && top == open_list) {
        // Its items with a next sibling are whole; how they end decides the list's tightness,
        // which finalizing the list can no longer see.
        std::uint32_t item;
        while ((item = nodes[top].first) != NIL && nodes[item].next != NIL && !nodes[item].open && !holds_tip(item)) {
            // Must come before the item is unlinked. An item with a sibling after it makes the
            // list loose if it, or a direct child of it, ends with a blank line; one such item
            // settles it for good.
            if (!nodes[top].loose_seen) {
                bool loose = ends_with_blank_line(item);
                for (std::uint32_t sub = nodes[item].first; sub != NIL && !loose; sub = nodes[sub].next)
                    loose = ends_with_blank_line(sub);
                if (loose) nodes[top].loose_seen = true;
            }
            if (!collect_only) emit(item);
            unlink(item);
        }
    }
    if (doc.events.size() >= kDrainAt) drain();
    // Comes last, since compacting renumbers the nodes and no index held here would still be
    // right.
    if (nodes.size() >= compact_at) compact();
}

namespace {

// The rows of `table` the nodes still hold, in their order (so that the open leaf's stay last),
// with each node's first row renumbered; a node holding none points past the end.
template <class Row>
std::vector<Row> packed(std::vector<Node>& nodes, const std::vector<Row>& table, std::uint32_t Node::*first,
                        std::uint32_t Node::*count) {
    // Say node A has 2 rows from 5, B none, and C 1 row from 9: the new table holds A's two and
    // then C's one, A starts at 0, C at 2, and B gets 3, the size of the table.
    std::vector<std::uint32_t> holders;
    for (std::uint32_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].*count) holders.push_back(i);
    std::sort(holders.begin(), holders.end(), [&](std::uint32_t a, std::uint32_t b) { return nodes[a].*first < nodes[b].*first; });
    std::vector<Row> out;
    for (std::uint32_t i : holders) {
        Node& n = nodes[i];
        const std::uint32_t at = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), table.begin() + n.*first, table.begin() + n.*first + n.*count);
        n.*first = at;
    }
    for (Node& n : nodes)
        if (!(n.*count)) n.*first = static_cast<std::uint32_t>(out.size());
    return out;
}

}  // namespace

// Renumbers the nodes still in the tree from 0, with their lines and segments, so that the room
// of the blocks that went out is used again.
void Parser::compact() {
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> remap(nodes.size(), NIL);
    // Walks the tree in document order without recursion: down to the first child, else on to the
    // next sibling, climbing while there is none. Nodes it does not reach keep NIL in remap, which
    // marks them as out of the tree.
    for (std::uint32_t cur = 0; cur != NIL;) {
        remap[cur] = static_cast<std::uint32_t>(order.size());
        order.push_back(cur);
        if (nodes[cur].first != NIL) {
            cur = nodes[cur].first;
            continue;
        }
        while (cur != 0 && nodes[cur].next == NIL) cur = nodes[cur].parent;
        cur = cur == 0 ? NIL : nodes[cur].next;
    }
    // The next try comes at 16384 nodes or at twice those alive, whichever is more, so the cost
    // stays in proportion to growth. It is set ahead of the early returns, so that a try given up
    // is not repeated at once.
    compact_at = std::max<std::size_t>(std::size_t{1} << 14, 2 * order.size());
    auto mapped = [&](std::uint32_t i, std::uint32_t& out) {
        if (i == NIL) return true;
        out = remap[i];
        return out != NIL;
    };
    std::uint32_t new_tip = NIL, new_list = NIL;
    if (!mapped(tip, new_tip) || !mapped(open_list, new_list)) return;  // a node out of the tree is still in use
    std::vector<Node> fresh;
    fresh.reserve(compact_at);
    for (std::uint32_t old : order) {
        Node n = nodes[old];
        // The links are rewritten in copies. If one names a node outside the tree, the return
        // leaves nodes, lines and segs as they were, since they are replaced only after the loop.
        for (std::uint32_t* link : {&n.parent, &n.first, &n.last, &n.prev, &n.next})
            if (*link != NIL && !mapped(*link, *link)) return;
        fresh.push_back(n);
    }
    lines = packed(fresh, lines, &Node::line_first, &Node::line_count);
    segs = packed(fresh, segs, &Node::seg_first, &Node::seg_count);
    nodes = std::move(fresh);
    tip = new_tip;
    open_list = new_list;
}

}  // namespace norv::markdown::detail
