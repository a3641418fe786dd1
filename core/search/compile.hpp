// Compiling a parsed query against the index: each leaf becomes a set of file ids read with one
// statement (a term also a matcher, a pattern also its trigram candidates), identical leaves
// sharing theirs through the Context's memo tables.
#pragma once

#include <string>
#include <string_view>

#include "core/search/context.hpp"
#include "core/search/grammar.hpp"
#include "core/regex/regex.hpp"

namespace norv::search {

// ---- leaf helpers ----
// An ASCII letter or digit, a Unicode alphabetic or numeric character, `_` or `-`.
bool has_word_char(std::string_view text);
// The FTS5 phrase of a Text node: quoted, `*` unless quoted, `({body} : …)` when content-only.
std::string fts_phrase(const grammar::Node& text_node);
// `\b` (when the text starts with a word character), the words escaped, joined by `\s+`.
Regex term_regex(const grammar::Node& text_node);
// A `/…/` pattern as written, case-insensitive unless the leaf is case-sensitive.
Regex compile_regex(const grammar::Node& regex_node);

SetExpr run_fts(Context& ctx, const grammar::Node& node);

}  // namespace norv::search
