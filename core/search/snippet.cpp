// Span finding, snippet windows (80 bytes of context each side, cut back to white space so an
// excerpt starts and ends on whole words) and match marking.
#include "core/search/snippet.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/search/grammar.hpp"
#include "core/search/search.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::search::snippet {

namespace {

// Finds where a query's expressions match a text, as byte spans, and either cuts excerpts around
// the spans or wraps them in markers. The two collect functions gather the expressions, one from a
// parsed query and one from a compiled SetExpr; spans_for turns them into sorted, disjoint spans,
// which both make_snippets and mark_matches rely on. Offsets count bytes of the text passed in, so
// spans must not be carried over to another string. Cuts are moved to character starts, where the
// end of the text counts as one, so that no UTF-8 sequence is split.
bool is_boundary(std::string_view t, size_t at) {
  return at >= t.size() || (static_cast<unsigned char>(t[at]) & 0xC0) != 0x80;
}

size_t forward_to_boundary(std::string_view t, size_t at) {
  while (at < t.size() && !is_boundary(t, at)) ++at;
  return std::min(at, t.size());
}

// Start of the last white-space character that begins in [from, to), if any.
std::optional<size_t> last_ws(std::string_view t, size_t from, size_t to) {
  std::optional<size_t> found;
  for (size_t i = from; i < to;) {
    size_t n = text::ws_prefix_len(t.substr(i));
    if (n) {
      found = i;
      i += n;
    } else {
      uint32_t cp;
      i += text::decode_utf8(t, i, cp);
    }
  }
  return found;
}

// End of the first white-space character that begins in [from, to), if any.
std::optional<size_t> after_first_ws(std::string_view t, size_t from, size_t to) {
  // The result can lie past `to` when the character begins before it and ends after, which is why
  // make_snippets caps it at the match start.
  for (size_t i = from; i < to;) {
    if (size_t n = text::ws_prefix_len(t.substr(i))) return i + n;
    uint32_t cp;
    i += text::decode_utf8(t, i, cp);
  }
  return std::nullopt;
}

// Not falls to the default: what a query excludes has no match to mark.
void collect(const grammar::Node& n, std::vector<Regex>& out) {
  using grammar::NodeType;
  switch (n.type) {
    case NodeType::And:
    case NodeType::Or:
    case NodeType::Scoped:
      for (const auto& c : n.children) collect(c, out);
      return;
    case NodeType::Text:
    case NodeType::Regex:
      try {
        // An expression that does not compile is left out, so the remaining terms are still
        // marked.
        out.push_back(n.type == NodeType::Text ? term_regex(n) : compile_regex(n));
      } catch (const Error&) {
      }
      return;
    default: return;
  }
}

void collect(const SetExpr& e, const Context& ctx, std::vector<Regex>& out) {
  switch (e.type) {
    case SetExprType::And:
    case SetExprType::Or:
    case SetExprType::Within:
      for (const auto& c : e.children) collect(c, ctx, out);
      return;
    case SetExprType::Term: out.push_back(ctx.matchers[e.matcher]); return;
    case SetExprType::Regex: out.push_back(ctx.regexes[e.regex]); return;
    default: return;
  }
}

}  // namespace

// `limit` applies to each expression separately and counts empty matches too.
std::vector<Span> spans_for(const std::vector<Regex>& exprs, std::string_view text, size_t limit) {
  std::vector<Span> all;
  // Checked once here rather than by the engine once per expression (its check is slower).
  const bool utf8 = !exprs.empty() && text::valid_utf8(text);
  for (const auto& re : exprs) {
    size_t from = 0;
    for (size_t seen = 0; seen < limit && from <= text.size(); ++seen) {
      auto m = utf8 ? re.find_checked_utf8(text, from) : re.find(text, from);
      if (!m) break;
      if (m->first < m->second) {
        all.push_back(*m);
        from = m->second;
      } else {
        // An empty match yields no span, and the search moves on one character or it would find
        // the same place forever. On "ab", x* matches emptily at 0, 1 and 2, then stops here
        // because no character is left to step over.
        if (m->second >= text.size()) break;
        uint32_t cp;
        from = m->second + text::decode_utf8(text, m->second, cp);
      }
    }
  }
  std::sort(all.begin(), all.end());
  std::vector<Span> merged;
  for (const auto& s : all) {
    // Touching spans join as well: (0,3) and (3,5) become (0,5). The max keeps an outer span
    // whole: (0,9) followed by (2,4) stays (0,9).
    if (!merged.empty() && s.first <= merged.back().second) merged.back().second = std::max(merged.back().second, s.second);
    else merged.push_back(s);
  }
  return merged;
}

std::vector<Span> highlight_spans(std::string_view query, std::string_view text) {
  std::vector<Regex> exprs;
  try {
    collect(grammar::parse_query(query), exprs);
  } catch (const Error&) {
    return {};
  }
  try {
    return spans_for(exprs, text, kMatchesForHighlight);
  } catch (const Error&) {
    return {};  // marking is for display: a pattern too costly to match marks nothing
  }
}

// Text between spans is copied unchanged: "abc" with span (1,2) and markers < and > gives "a<b>c".
std::string mark_matches(std::string_view query, std::string_view text, std::string_view open, std::string_view close) {
  auto spans = highlight_spans(query, text);
  if (spans.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + spans.size() * (open.size() + close.size()));
  size_t prev = 0;
  for (auto [s, e] : spans) {
    out.append(text.substr(prev, s - prev));
    out.append(open);
    out.append(text.substr(s, e - s));
    out.append(close);
    prev = e;
  }
  out.append(text.substr(prev));
  return out;
}

std::vector<Regex> matcher_expressions(const SetExpr& e, const Context& ctx) {
  std::vector<Regex> out;
  collect(e, ctx, out);
  return out;
}

// Skips the leading block FmEdit finds, then blank lines and lines of three or more dashes. With
// no such block, "\n---\nHi" gives 5. A text with nothing else gives its size, so the body is
// empty.
size_t body_start(std::string_view text) {
  size_t at = 0;
  if (auto block = fm::FmEdit::block(text); block && block->second <= text.size() && is_boundary(text, block->second))
    at = block->second;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text::trim_unicode_ws(text.substr(at, end - at));
    bool rule = line.size() >= 3 && line.find_first_not_of('-') == std::string_view::npos;
    if (!line.empty() && !rule) return at;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return text.size();
}

std::vector<types::Snippet> make_snippets(std::string_view text, const std::vector<Regex>& exprs) {
  const size_t len = text.size();
  const size_t body = body_start(text);
  std::vector<Span> spans;
  for (const auto& s : spans_for(exprs, text, kMatchesForSnippets))
    if (s.second > body) spans.push_back(s);

  std::vector<types::Snippet> out;
  auto emit = [&](size_t s, size_t e) { out.push_back({s, e, std::string(text.substr(s, e - s))}); };

  // Without a match in the body the excerpt is its opening, cut back to white space unless that
  // would leave nothing; an empty body gives no snippet.
  if (spans.empty()) {
    size_t end = std::min(len, body + kFallbackLength);
    if (end < len) end = forward_to_boundary(text, end);
    if (end < len)
      if (auto ws = last_ws(text, body, end); ws && *ws > body) end = *ws;
    if (end > body) emit(body, end);
    return out;
  }

  size_t prev_end = 0;
  for (const auto& [ss, se] : spans) {
    if (out.size() >= kSnippetsPerHit) break;
    // A match starting inside the previous excerpt gets none of its own, so excerpts never
    // overlap.
    if (ss < prev_end) continue;
    // A match can begin before the body and reach into it; its context may then go back to the
    // start of the text, as `body` would lie past the match start.
    const size_t low = ss >= body ? body : 0;
    size_t start = low;
    // The offsets are unsigned, so the comparison keeps a match near the start from wrapping
    // around.
    size_t back = ss > kContextBefore ? ss - kContextBefore : 0;
    if (back > low) {
      start = back;
      while (start > low && !is_boundary(text, start)) --start;
      if (start > low)
        if (auto w = after_first_ws(text, start, ss)) start = std::min(*w, ss);
    }
    size_t end = forward_to_boundary(text, std::min(len, se + kContextAfter));
    // The search starts at the match end, so the cut never shortens the match; without white space
    // there, the excerpt may end inside a word.
    if (end < len)
      if (auto ws = last_ws(text, se, end)) end = *ws;
    while (start < ss) {
      size_t n = text::ws_prefix_len(text.substr(start, ss - start));
      if (!n) break;
      start += n;
    }
    while (end > se) {
      // Step back one character and drop it when it is white space.
      size_t c = end - 1;
      while (c > se && !is_boundary(text, c)) --c;
      // The white space must fill the whole character from c to end, or trimming stops.
      if (text::ws_prefix_len(text.substr(c, end - c)) != end - c) break;
      end = c;
    }
    emit(start, end);
    prev_end = end;
  }
  return out;
}

std::string terminal_snippet(std::string_view query, std::string_view text) {
  // terminal_safe runs before marking, so the spans fit the string being printed and the
  // reverse-video codes added here do not pass through it.
  return mark_matches(query, terminal_safe(text), "\x1b[7m", "\x1b[27m");
}

}  // namespace norv::search::snippet
