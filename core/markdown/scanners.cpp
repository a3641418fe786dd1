// Byte scanners shared by the block and inline phases: link labels, destinations and titles,
// raw HTML tags, HTML block conditions, entity references and label normalisation.
#include <unicode/unistr.h>

#include <cstring>

#include "core/markdown/entities.hpp"
#include "core/markdown/internal.hpp"
#include "core/text/hex.hpp"

namespace norv::markdown::detail {

namespace {
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
// Changes ASCII letters only. Bytes of a multi-byte UTF-8 character pass through untouched, so it
// can run over any text byte by byte.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `word` must already be lower case, since only the bytes of `s` are folded. With `pos` past the
// end the unsigned subtraction wraps to a huge number and passes the first test; the second test
// is what rejects it before any byte is read.
bool ieq_prefix(std::string_view s, std::size_t pos, std::string_view word) {
    if (s.size() - pos < word.size() || pos > s.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(s[pos + i]) != word[i]) return false;
    return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    // Zero, surrogates and values above the Unicode range become U+FFFD, so a numeric reference
    // cannot put a NUL or malformed UTF-8 into the output.
    if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
        // Two-byte form: 0xe9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9. The longer forms
        // split off six bits per trailing byte in the same way.
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}
}  // namespace

// Returns the bytes taken from '&' through ';' and appends the decoded text. `out` is touched only
// after every check has passed, so a caller that gets 0 can append the '&' itself and go on.
std::size_t scan_entity(std::string_view s, std::size_t pos, std::string& out) {
    // s[pos] == '&'
    std::size_t i = pos + 1;
    if (i < s.size() && s[i] == '#') {
        ++i;
        std::uint32_t cp = 0;
        std::size_t digits = 0;
        if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
            ++i;
            // Reads up to one digit more than the six allowed, so that an overlong number is seen
            // and refused rather than cut short. The cap also keeps `cp` from overflowing.
            while (i < s.size() && text::hex_digit(s[i]) >= 0 && digits < 7) {
                cp = cp * 16 + static_cast<std::uint32_t>(text::hex_digit(s[i]));
                ++i;
                ++digits;
            }
            if (digits == 0 || digits > 6) return 0;
        } else {
            // Same scheme for decimal, with seven digits allowed: "&#35;" gives cp = 35, appends
            // '#' and returns 5, while eight digits return 0.
            while (i < s.size() && is_digit(s[i]) && digits < 8) {
                cp = cp * 10 + static_cast<std::uint32_t>(s[i] - '0');
                ++i;
                ++digits;
            }
            if (digits == 0 || digits > 7) return 0;
        }
        if (i >= s.size() || s[i] != ';') return 0;
        append_utf8(out, cp);
        return i + 1 - pos;
    }
    std::size_t b = i;
    while (i < s.size() && is_alnum(s[i]) && i - b < 32) ++i;
    // The semicolon is required, so "&amp" without it stays text. A name longer than 32 bytes also
    // fails here, because the scan stops on a letter or digit.
    if (i == b || i >= s.size() || s[i] != ';') return 0;
    auto t = lookup_entity(s.substr(b, i - b));
    if (!t) return 0;
    out.append(*t);
    return i + 1 - pos;
}

// Works in one pass, so decoded text is not read again: "&amp;lt;" becomes "&lt;" and stays that
// way.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        // A backslash before anything but ASCII punctuation, or at the very end, is kept as an
        // ordinary character.
        if (c == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
            out += s[i + 1];
            i += 2;
        } else if (c == '&') {
            std::size_t n = scan_entity(s, i, out);
            if (n) i += n;
            else {
                out += c;
                ++i;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Builds the key under which definitions are stored, so a lookup has to pass its label through
// here too. Whitespace runs become one space, the ends are trimmed and case is folded: "  Foo \n
// Bar " gives "foo bar".
std::string normalize_label(std::string_view label) {
    std::string collapsed;
    collapsed.reserve(label.size());
    bool ascii = true;
    bool pending_space = false;
    for (char c : label) {
        if (is_ws(c)) {
            // The space is only noted here and written before the next visible byte. Leading
            // whitespace finds `collapsed` empty and trailing whitespace is never followed by a
            // byte, so neither leaves a space.
            pending_space = !collapsed.empty();
            continue;
        }
        if (pending_space) collapsed += ' ';
        pending_space = false;
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        collapsed += c;
    }
    // For pure ASCII, lowering the letters equals Unicode case folding, which spares the round
    // trip through UTF-16.
    if (ascii) {
        for (char& c : collapsed) c = lower(c);
        return collapsed;
    }
    std::string out;
    // Full case folding may change the length: "ß" becomes "ss", so a label written either way
    // gives the same key.
    icu::UnicodeString::fromUTF8(collapsed).foldCase().toUTF8String(out);
    return out;
}

// The returned length includes both brackets; callers take the inner text as `ll - 2` bytes from
// `pos + 1`. A label of nothing but whitespace is refused.
std::size_t scan_link_label(std::string_view s, std::size_t pos) {
    if (pos >= s.size() || s[pos] != '[') return 0;
    std::size_t i = pos + 1;
    bool nonblank = false;
    // The closing bracket may stand at most 1000 bytes after the opening one, which leaves 999
    // bytes of label. The bound also limits the work spent on a bracket that is never closed.
    while (i < s.size() && i - pos <= 1000) {
        char c = s[i];
        // Skipping both bytes keeps an escaped bracket from ending or spoiling the label: "[\]]"
        // is a label of 4 bytes.
        if (c == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
            nonblank = true;
            i += 2;
            continue;
        }
        if (c == '[') return 0;
        if (c == ']') {
            if (!nonblank || i - pos - 1 > 999) return 0;
            return i + 1 - pos;
        }
        if (!is_ws(c)) nonblank = true;
        ++i;
    }
    return 0;
}

// On success `raw` holds the destination without angle brackets and with its escapes still in
// place, and `pos` moves past it. On failure `pos`, `raw` and `angle` are all left as they were.
bool scan_link_destination(std::string_view s, std::size_t& pos, std::string_view& raw, bool& angle) {
    std::size_t i = pos;
    if (i < s.size() && s[i] == '<') {
        ++i;
        while (i < s.size()) {
            char c = s[i];
            if (c == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
                i += 2;
                continue;
            }
            if (c == '>') {
                // "<>" succeeds with an empty `raw`; only the bare form below refuses an empty
                // destination.
                raw = s.substr(pos + 1, i - pos - 1);
                pos = i + 1;
                angle = true;
                return true;
            }
            if (c == '<' || c == '\n' || c == '\r') return false;
            ++i;
        }
        return false;
    }
    // Parentheses must balance in the bare form, so that the one closing an inline link is not
    // swallowed: in "a(b))" the scan stops before the last ')' and `raw` is "a(b)". Nesting beyond
    // 32 is refused.
    int depth = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
            i += 2;
            continue;
        }
        if (c == '(') {
            if (++depth > 32) return false;
        } else if (c == ')') {
            if (depth == 0) break;
            --depth;
        } else if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            break;
        }
        ++i;
    }
    if (depth != 0 || i == pos) return false;
    raw = s.substr(pos, i - pos);
    pos = i;
    angle = false;
    return true;
}

// `raw` is the text between the delimiters, still escaped. It may run over line endings, and what
// follows the title is left for the caller to check.
bool scan_link_title(std::string_view s, std::size_t& pos, std::string_view& raw) {
    if (pos >= s.size()) return false;
    char open = s[pos];
    char close;
    if (open == '"') close = '"';
    else if (open == '\'') close = '\'';
    else if (open == '(') close = ')';
    else return false;
    std::size_t i = pos + 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
            i += 2;
            continue;
        }
        if (c == close) {
            raw = s.substr(pos + 1, i - pos - 1);
            pos = i + 1;
            return true;
        }
        // A title in parentheses may hold another '(' only when escaped; unlike destinations,
        // titles do not nest.
        if (open == '(' && c == '(') return false;
        ++i;
    }
    return false;
}

// ---- raw HTML -----------------------------------------------------------------------------

namespace {
// Tag name, attributes and end of an open tag starting at s[i] (after '<'). Returns the index
// after '>' or npos.
std::size_t open_tag_rest(std::string_view s, std::size_t i) {
    if (i >= s.size() || !is_alpha(s[i])) return std::string_view::npos;
    while (i < s.size() && (is_alnum(s[i]) || s[i] == '-')) ++i;
    while (true) {
        // Remembers where the whitespace began, so that an empty run can be told apart below. `<a
        // b="c"d>` fails there, because nothing separates the quoted value from "d".
        std::size_t ws = i;
        while (i < s.size() && is_ws(s[i])) ++i;
        if (i >= s.size()) return std::string_view::npos;
        if (s[i] == '>') return i + 1;
        if (s[i] == '/') return (i + 1 < s.size() && s[i + 1] == '>') ? i + 2 : std::string_view::npos;
        if (ws == i) return std::string_view::npos;  // attributes need leading whitespace
        char c = s[i];
        if (!(is_alpha(c) || c == '_' || c == ':')) return std::string_view::npos;
        while (i < s.size() && (is_alnum(s[i]) || s[i] == '_' || s[i] == '.' || s[i] == ':' || s[i] == '-')) ++i;
        // A separate index looks ahead for '='. If there is none, `i` still stands right after the
        // name, and the whitespace just skipped counts as the separator before the next attribute.
        std::size_t j = i;
        while (j < s.size() && is_ws(s[j])) ++j;
        if (j < s.size() && s[j] == '=') {
            ++j;
            while (j < s.size() && is_ws(s[j])) ++j;
            if (j >= s.size()) return std::string_view::npos;
            if (s[j] == '"' || s[j] == '\'') {
                char q = s[j];
                // A quoted value runs to the next matching quote, across line endings if need be;
                // a backslash does not escape the quote.
                std::size_t k = s.find(q, j + 1);
                if (k == std::string_view::npos) return std::string_view::npos;
                i = k + 1;
            } else {
                // strchr also matches the terminating zero of its string, so a NUL byte ends an
                // unquoted value as well.
                std::size_t k = j;
                while (k < s.size() && !is_ws(s[k]) && std::strchr("\"'=<>`", s[k]) == nullptr) ++k;
                if (k == j) return std::string_view::npos;
                i = k;
            }
        }
    }
}
}  // namespace

std::size_t scan_html_tag(std::string_view s, std::size_t pos) {
    // s[pos] == '<'
    std::size_t i = pos + 1;
    if (i >= s.size()) return 0;
    char c = s[i];
    if (is_alpha(c)) {
        std::size_t e = open_tag_rest(s, i);
        return e == std::string_view::npos ? 0 : e - pos;
    }
    // A closing tag takes no attributes, only whitespace before '>': "</a >" returns 5.
    if (c == '/') {
        ++i;
        if (i >= s.size() || !is_alpha(s[i])) return 0;
        while (i < s.size() && (is_alnum(s[i]) || s[i] == '-')) ++i;
        while (i < s.size() && is_ws(s[i])) ++i;
        return (i < s.size() && s[i] == '>') ? i + 1 - pos : 0;
    }
    if (c == '!') {
        if (s.substr(i, 3) == "!--") {
            std::size_t b = i + 3;
            // "<!-->" and "<!--->" are whole comments of 5 and 6 bytes. They must be tested before
            // the search, which starts after the opening dashes and would otherwise run on to a
            // later "-->".
            if (s.substr(b, 1) == ">") return b + 1 - pos;
            if (s.substr(b, 2) == "->") return b + 2 - pos;
            std::size_t e = s.find("-->", b);
            return e == std::string_view::npos ? 0 : e + 3 - pos;
        }
        if (s.substr(i, 8) == "![CDATA[") {
            std::size_t e = s.find("]]>", i + 8);
            return e == std::string_view::npos ? 0 : e + 3 - pos;
        }
        if (i + 1 < s.size() && is_alpha(s[i + 1])) {
            std::size_t e = s.find('>', i + 1);
            return e == std::string_view::npos ? 0 : e + 1 - pos;
        }
        return 0;
    }
    if (c == '?') {
        // The search starts after the opening '?', so "<?>" is not complete by itself.
        std::size_t e = s.find("?>", i + 1);
        return e == std::string_view::npos ? 0 : e + 2 - pos;
    }
    return 0;
}

namespace {
// Held in place: a table of pointers would be relocated when every process starts.
constexpr char kBlockNames[][12] = {
    "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption", "center",
    "col", "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption",
    "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head",
    "header", "hr", "html", "iframe", "legend", "li", "link", "main", "menu", "menuitem", "nav",
    "noframes", "ol", "optgroup", "option", "p", "param", "search", "section", "summary", "table",
    "tbody", "td", "tfoot", "th", "thead", "title", "tr", "track", "ul",
};
}  // namespace

// Returns the CommonMark HTML block type, 1 to 7, or 0 when the line opens none. The number must
// be kept for scan_html_block_end, which picks the closing condition by it.
int scan_html_block_start(std::string_view line, bool interrupts_paragraph) {
    // line[0] == '<'
    std::size_t i = 1;
    for (std::string_view w : {std::string_view("pre"), std::string_view("script"), std::string_view("style"),
                               std::string_view("textarea")}) {
        if (ieq_prefix(line, 1, w)) {
            std::size_t j = 1 + w.size();
            // The name must end here, or "<prefix>" would count as "pre". Closing tags do not
            // match either, since the comparison starts right after '<'.
            if (j >= line.size() || line[j] == '>' || is_ws(line[j])) return 1;
        }
    }
    if (line.substr(1, 3) == "!--") return 2;
    if (line.substr(1, 1) == "?") return 3;
    if (line.size() > 2 && line[1] == '!' && is_alpha(line[2])) return 4;
    if (line.substr(1, 8) == "![CDATA[") return 5;
    std::size_t j = i;
    if (j < line.size() && line[j] == '/') ++j;
    std::size_t nb = j;
    while (j < line.size() && is_alnum(line[j])) ++j;
    // The name stops at the first byte that is not a letter or digit. For "<table-x>" it is
    // "table", but the '-' that follows fails the test below, so the line can still be type 7
    // only.
    if (j > nb) {
        std::string name;
        for (std::size_t k = nb; k < j; ++k) name += lower(line[k]);
        bool known = false;
        for (const char* b : kBlockNames)
            if (name == b) { known = true; break; }
        if (known && (j >= line.size() || is_ws(line[j]) || line[j] == '>' || line.substr(j, 2) == "/>")) return 6;
    }
    // Types 1 to 6 may cut a paragraph short and are settled above. Type 7 may not, so a line of
    // running text that holds just "<b>" stays in its paragraph.
    if (interrupts_paragraph) return 0;
    std::size_t n = scan_html_tag(line, 0);
    if (n == 0) return 0;
    // Type 7: a complete open or closing tag (not a comment etc.) alone on its line.
    if (!(is_alpha(line[1]) || line[1] == '/')) return 0;
    for (std::size_t k = n; k < line.size(); ++k)
        if (!is_ws(line[k])) return 0;
    // The tag must not span lines here.
    for (std::size_t k = 0; k < n; ++k)
        if (line[k] == '\n' || line[k] == '\r') return 0;
    return 7;
}

// Tells whether `line` holds the text that closes a block of the given type; it may stand anywhere
// in the line.
bool scan_html_block_end(int type, std::string_view line) {
    auto has_ci = [&](std::string_view w) {
        for (std::size_t k = 0; k + w.size() <= line.size(); ++k)
            if (ieq_prefix(line, k, w)) return true;
        return false;
    };
    switch (type) {
    case 1:
        // Any of the four closing tags ends the block, whichever one opened it.
        return has_ci("</script>") || has_ci("</pre>") || has_ci("</style>") || has_ci("</textarea>");
    case 2:
        return line.find("-->") != std::string_view::npos;
    case 3:
        return line.find("?>") != std::string_view::npos;
    case 4:
        return line.find('>') != std::string_view::npos;
    case 5:
        return line.find("]]>") != std::string_view::npos;
    default:
        // Types 6 and 7 have no closing text; in CommonMark a blank line ends them.
        return false;
    }
}

// ---- reference definitions ----------------------------------------------------------------

std::size_t parse_reference_defs(Parser& p, std::string_view s) {
    // Moves on only after a whole definition. Every break below therefore leaves it at the end of
    // the last good one, and the rest of the content remains paragraph text.
    std::size_t consumed = 0;
    while (consumed < s.size() && s[consumed] == '[') {
        std::size_t pos = consumed;
        std::size_t ll = scan_link_label(s, pos);
        if (ll == 0) break;
        std::string_view label = s.substr(pos + 1, ll - 2);
        pos += ll;
        if (pos >= s.size() || s[pos] != ':') break;
        ++pos;
        // whitespace with at most one line ending
        auto skip_ws_nl = [&](std::size_t& q) {
            bool nl = false;
            while (q < s.size()) {
                // The second line ending stops the skip, so a blank line cannot lie between the
                // parts of a definition. "\r\n" counts as one ending.
                if (s[q] == ' ' || s[q] == '\t') ++q;
                else if ((s[q] == '\n' || s[q] == '\r') && !nl) {
                    nl = true;
                    if (s[q] == '\r' && q + 1 < s.size() && s[q + 1] == '\n') ++q;
                    ++q;
                } else break;
            }
            return nl;
        };
        skip_ws_nl(pos);
        std::string_view dest;
        bool angle = false;
        if (!scan_link_destination(s, pos, dest, angle)) break;
        if (!angle && dest.empty()) break;
        std::size_t after_dest = pos;
        std::size_t q = pos;
        skip_ws_nl(q);
        std::string_view title;
        bool has_title = false;
        std::size_t end = std::string_view::npos;
        // A title needs whitespace before it: in `[a]: <b>"t"` the quote touches the destination,
        // so no title is tried and the text left on the line spoils the definition.
        if (q > after_dest && scan_link_title(s, q, title)) {
            std::size_t r = q;
            while (r < s.size() && (s[r] == ' ' || s[r] == '\t')) ++r;
            if (r >= s.size() || s[r] == '\n' || s[r] == '\r') {
                has_title = true;
                end = r;
            }
        }
        if (!has_title) {
            // Title absent (or not alone on its line): the destination must end its line.
            std::size_t r = after_dest;
            while (r < s.size() && (s[r] == ' ' || s[r] == '\t')) ++r;
            // With `[a]: b "t" x` the line goes on after the destination, so there is no
            // definition. When `"t" x` stands on the next line instead, `[a]: b` is taken without
            // a title and that next line stays text.
            if (r < s.size() && s[r] != '\n' && s[r] != '\r') break;
            end = r;
            // The scan may have filled this in before the rest of the line ruled the title out.
            title = {};
        }
        if (end < s.size() && s[end] == '\r') ++end;
        if (end < s.size() && s[end] == '\n') ++end;
        std::string key = normalize_label(label);
        // The first definition of a label wins; later ones are still consumed, so they do not show
        // up as text.
        if (!key.empty() && p.refs.find(key) == p.refs.end()) {
            RefDef d;
            // Without a backslash or '&' the view points straight into `s`, so the content must
            // live as long as `p.refs`. Unescaped text is new and goes through the parser's store.
            d.dest = dest.find_first_of("\\&") == std::string_view::npos ? dest : p.store(unescape(dest));
            d.title = title.find_first_of("\\&") == std::string_view::npos ? title : p.store(unescape(title));
            p.refs.emplace(std::move(key), d);
        }
        // For `[Foo]: /u "T"` and a newline, the destination ends at 9, the title at 13 and the
        // line ending brings this to 14, where the next definition must begin with '['.
        consumed = end;
    }
    return consumed;
}

}  // namespace norv::markdown::detail
