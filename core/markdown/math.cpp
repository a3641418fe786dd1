// Dollar math: `$...$` inline and `$$...$$` display, closed by the next unescaped run of the
// same length; the content is literal, like a code span's.
#include <cstring>

#include "core/markdown/internal.hpp"

namespace norv::markdown::detail {

std::size_t math_close(std::string_view s, std::size_t from, std::size_t n, MathMemo& memo) {
    // Once the whole text was scanned, an opener after the last run of its length has no
    // closer; many unmatched openers stay linear.
    if (memo.scanned && memo.last[n] < static_cast<long long>(from)) return std::string_view::npos;
    std::size_t i = from;
    while (i < s.size()) {
        if (s[i] != '$') {
            const void* q = std::memchr(s.data() + i, '$', s.size() - i);
            if (!q) break;
            i = static_cast<std::size_t>(static_cast<const char*>(q) - s.data());
        }
        std::size_t b = i;
        while (i < s.size() && s[i] == '$') ++i;
        std::size_t len = i - b;
        bool escaped = b > 0 && s[b - 1] == '\\';
        if (len <= 2 && !escaped) memo.last[len] = static_cast<long long>(b);
        if (len == n && !escaped) return b;
    }
    memo.scanned = true;
    return std::string_view::npos;
}

}  // namespace norv::markdown::detail
