// Matches of a query as byte spans, the short excerpts (snippets) of a hit cut around them, and
// marking matches in a text with caller-given markers. Offsets are bytes into UTF-8 text; every
// span and cut lies on a character boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/regex/regex.hpp"
#include "core/search/hit.hpp"
#include "core/text/terminal.hpp"

namespace norv::search {
using regex::Regex;
struct SetExpr;
struct Context;
}  // namespace norv::search

namespace norv::search::snippet {

inline constexpr size_t kContextBefore = 80;
inline constexpr size_t kContextAfter = 80;
inline constexpr size_t kSnippetsPerHit = 3;
inline constexpr size_t kFallbackLength = 160;
inline constexpr size_t kMatchesForSnippets = 12;
inline constexpr size_t kMatchesForHighlight = 256;

using Span = std::pair<size_t, size_t>;

// Sorted, merged spans of the first `limit` matches of each expression.
std::vector<Span> spans_for(const std::vector<Regex>& exprs, std::string_view text, size_t limit);
// Spans of the query's positive terms and patterns; none when the query does not parse.
std::vector<Span> highlight_spans(std::string_view query, std::string_view text);
std::string mark_matches(std::string_view query, std::string_view text, std::string_view open, std::string_view close);
// The term and pattern expressions of a compiled query that are not under a negation.
std::vector<Regex> matcher_expressions(const SetExpr& e, const Context& ctx);
size_t body_start(std::string_view text);
std::vector<types::Snippet> make_snippets(std::string_view text, const std::vector<Regex>& exprs);

// A snippet made safe to print on a terminal, so a note cannot send escape sequences to it.
using text::terminal_safe;
// terminal_safe, then mark_matches with the reverse-video markers.
std::string terminal_snippet(std::string_view query, std::string_view text);

}  // namespace norv::search::snippet
