// Dollar math: `$...$` inline and `$$...$$` display, closed by the next unescaped run of the
// same length; the content is literal, like a code span's. A single dollar closes only after a
// non-space and before a non-digit, so prices and shell variables ("$HOME and $PATH") stay text.
#include <cstring>

#include "core/markdown/internal.hpp"

namespace norv::markdown::detail {

namespace {
bool is_space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

namespace {
// The next dollar or backtick at or after i, or the end.
std::size_t next_special(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] != '$' && s[i] != '`') ++i;
    return i;
}
}  // namespace

std::size_t math_close(std::string_view s, std::size_t from, std::size_t n, MathMemo& memo, CodeSpanEnd code_end,
                       void* ctx) {
    // Once the whole text was scanned, an opener after the last run of its length has no
    // closer; many unmatched openers stay linear.
    if (memo.scanned && memo.last[n] < static_cast<long long>(from)) return std::string_view::npos;
    std::size_t i = from;
    while (i < s.size()) {
        if (s[i] != '$') {
            i = next_special(s, i);
            if (i >= s.size()) break;
            if (s[i] == '`') {
                std::size_t b = i;
                while (i < s.size() && s[i] == '`') ++i;
                // An escaped backtick is text, as in the inline scan; the rest of its run may open.
                if (b > 0 && s[b - 1] == '\\' && ++b == i) continue;
                std::size_t e = code_end(ctx, b, i);
                if (e != std::string_view::npos) i = e;
                continue;
            }
        }
        std::size_t b = i;
        while (i < s.size() && s[i] == '$') ++i;
        std::size_t len = i - b;
        bool closes = !(b > 0 && s[b - 1] == '\\');
        if (len == 1 && closes)
            closes = b > 0 && !is_space_char(s[b - 1]) && !(i < s.size() && s[i] >= '0' && s[i] <= '9');
        if (len <= 2 && closes) memo.last[len] = static_cast<long long>(b);
        if (len == n && closes) return b;
    }
    memo.scanned = true;
    return std::string_view::npos;
}

}  // namespace norv::markdown::detail
