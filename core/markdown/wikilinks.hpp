// Wiki links as written in note text: `[[target]]`, `[[target|alias]]`, and embeds, which are the
// same preceded by `!`. This is the one grammar for them: the parser's wiki-link extension and the
// scanners over raw note text both read links through it, so a link means the same to each.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace norv::markdown {

// One link found in a text; positions are byte offsets into that text.
struct WikiLink {
    static constexpr std::size_t npos = std::string_view::npos;

    std::size_t open = 0;     // the first `[` of `[[`
    std::size_t pipe = npos;  // the first `|` of the inner text, or npos
    std::size_t close = 0;    // the first `]` of the closing `]]`

    std::size_t inner() const { return open + 2; }
    std::size_t end() const { return close + 2; }
    bool has_pipe() const { return pipe != npos; }

    // The text between the brackets.
    std::string_view inner_text(std::string_view s) const { return s.substr(inner(), close - inner()); }
    // The text before the first pipe, less one backslash right before it (a pipe inside a table
    // cell is written `\|`); the whole inner text when there is no pipe.
    std::string_view target(std::string_view s) const {
        if (!has_pipe()) return inner_text(s);
        std::size_t e = pipe > inner() && s[pipe - 1] == '\\' ? pipe - 1 : pipe;
        return s.substr(inner(), e - inner());
    }
    // Everything after the first pipe, as written; empty when there is no pipe.
    std::string_view alias(std::string_view s) const {
        return has_pipe() ? s.substr(pipe + 1, close - pipe - 1) : std::string_view();
    }
};

// The link whose `[[` stands at `open`: the inner text holds no `[`, `]` or line feed and is
// followed by `]]` within `s`. The inner text may be empty; what counts as a usable target is the
// caller's to judge.
std::optional<WikiLink> wikilink_at(std::string_view s, std::size_t open);

// The leftmost link whose `[[` stands at or after `from`.
std::optional<WikiLink> find_wikilink(std::string_view s, std::size_t from);

}  // namespace norv::markdown
