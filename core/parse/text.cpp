// The scanners over a note's raw text (wiki links, embeds, tags, block ids, dates) and the small text
// routines they use, all positions byte offsets into the whole note.
#include "core/parse/text.hpp"

#include <algorithm>

#include "core/markdown/wikilinks.hpp"
#include "core/text/hex.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/time/civil.hpp"

namespace norv::parse {

using text::decode_utf8;

RangeList merge_ranges(RangeList r) {
  std::sort(r.begin(), r.end());
  RangeList out;
  out.reserve(r.size());
  for (auto& x : r) {
    if (!out.empty() && out.back().second >= x.first) out.back().second = std::max(out.back().second, x.second);
    else out.push_back(x);
  }
  return out;
}

bool overlaps_any(const RangeList& r, uint64_t start, uint64_t end) {
  // k = number of ranges whose start is before `end`.
  auto it = std::lower_bound(r.begin(), r.end(), end, [](const Range& a, uint64_t v) { return a.first < v; });
  size_t k = static_cast<size_t>(it - r.begin());
  return k > 0 && start < r[k - 1].second;
}

namespace {

bool has_scheme(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = s[i];
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

Target split_target(std::string_view dest) {
  auto t = text::trim_unicode_ws(dest);
  if (t.substr(0, 2) == "//" || has_scheme(t)) return {std::string(t), std::nullopt};
  auto hash = t.find('#');
  if (hash == std::string_view::npos) return {std::string(t), std::nullopt};
  return {std::string(text::trim_unicode_ws(t.substr(0, hash))), non_empty(text::trim_unicode_ws(t.substr(hash + 1)))};
}

Target split_md_target(std::string_view dest) {
  Target t = split_target(dest);
  if (types::is_external_target(t.path)) return t;
  if (auto p = text::percent_decode(t.path)) t.path = std::move(*p);
  if (t.anchor)
    if (auto a = text::percent_decode(*t.anchor)) t.anchor = std::move(*a);
  return t;
}

void wikilinks_in_text(std::string_view s, size_t start, size_t end, const RangeList& skip, bool in_fm,
                       std::vector<types::LinkRef>& out) {
  std::string_view upto = s.substr(0, end);
  size_t pos = start;  // where the next match may begin
  while (auto wl = markdown::find_wikilink(upto, pos)) {
    bool embed = wl->open > pos && s[wl->open - 1] == '!';
    size_t ms = embed ? wl->open - 1 : wl->open;
    size_t me = wl->end();
    // "\[[x]]" is the text "[[x]]": the escaped bracket opens nothing.
    if (!in_fm) {
      size_t slashes = 0;
      while (wl->open > start + slashes && s[wl->open - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 1) {
        pos = wl->open + 1;
        continue;
      }
    }
    pos = me;
    // A link begun inside code, math or raw HTML is part of it; code in a link's alias is the
    // link's own text, as the renderer reads it.
    if (overlaps_any(skip, ms, ms + 1)) continue;
    std::string_view target = wl->target(s);
    std::optional<std::string> alias;
    if (wl->has_pipe()) alias = non_empty(text::trim_unicode_ws(wl->alias(s)));
    types::LinkRef l;
    if (auto hash = target.find('#'); hash != std::string_view::npos) {
      l.dst_path = std::string(text::trim_unicode_ws(target.substr(0, hash)));
      l.anchor = non_empty(text::trim_unicode_ws(target.substr(hash + 1)));
    } else {
      l.dst_path = std::string(text::trim_unicode_ws(target));
    }
    if (l.dst_path.empty() && !l.anchor) continue;
    l.alias = std::move(alias);
    l.kind = in_fm ? types::LinkKind::Fm : embed ? types::LinkKind::Embed : types::LinkKind::Wiki;
    l.b_start = ms;
    l.b_end = me;
    out.push_back(std::move(l));
  }
}

std::string collapse_ws(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t n = decode_utf8(s, i, cp);
    if (text::is_white_space(cp)) {
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string slugify(std::string_view s) {
  std::string out;
  bool pending = false;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t n = decode_utf8(s, i, cp);
    if (text::is_alnum(cp)) {
      if (pending) out += '-';
      text::append_lower(out, cp);
      pending = false;
    } else if (text::is_white_space(cp) || cp == '-' || cp == '_') {
      if (!out.empty()) pending = true;
    }
    i += n;
  }
  return out.empty() ? "section" : out;
}

void push_tag(std::string_view raw, TagAcc& acc) {
  auto t = text::trim_unicode_ws(raw);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  while (!t.empty() && (t.back() == '-' || t.back() == '/')) t.remove_suffix(1);
  if (t.empty()) return;
  auto low = text::to_lower(t);
  if (!acc.seen.insert(low).second) return;
  acc.tags.emplace_back(t);
}

void tags_of_value(const types::FmValue& v, TagAcc& acc) {
  using T = types::FmValue::Type;
  switch (v.type()) {
    case T::Text: {
      const auto& s = v.str();
      size_t b = 0;
      for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == ' ' || s[i] == ',') {
          if (i > b) push_tag(std::string_view(s).substr(b, i - b), acc);
          b = i + 1;
        }
      }
      break;
    }
    case T::List:
      for (auto& e : v.items()) tags_of_value(e, acc);
      break;
    case T::Object:
    case T::Null: break;
    default: push_tag(v.to_search_text(), acc);
  }
}

void frontmatter_tags(const types::PropMap& fm, TagAcc& acc) {
  if (auto it = fm.find("tags"); it != fm.end()) tags_of_value(it->second, acc);
  if (auto it = fm.find("tag"); it != fm.end()) tags_of_value(it->second, acc);
}

std::optional<std::string> frontmatter_title(const types::PropMap& fm) {
  auto it = fm.find("title");
  if (it == fm.end()) return std::nullopt;
  return non_empty(text::trim_unicode_ws(it->second.to_search_text()));
}

void tags_in_text(std::string_view s, size_t start, size_t end, const RangeList& skip, TagAcc& acc) {
  size_t i = start;
  while (i < end) {
    size_t h = s.find('#', i);
    if (h == std::string_view::npos || h >= end) return;
    i = h + 1;
    if (h > start) {
      // The character before the "#": step back to its first byte.
      size_t b = h - 1;
      while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
      uint32_t cp;
      decode_utf8(s, b, cp);
      if (!text::is_white_space(cp)) continue;
    }
    size_t p = h + 1;
    bool first = true;
    while (p < end) {
      uint32_t cp;
      size_t n = decode_utf8(s, p, cp);
      bool ok = first ? (text::is_alphabetic(cp) || cp == '_')
                      : (text::is_alnum(cp) || cp == '-' || cp == '/' || cp == '_');
      if (!ok) break;
      first = false;
      p += n;
    }
    if (p == h + 1) continue;
    i = p;
    if (overlaps_any(skip, h, p)) continue;
    push_tag(s.substr(h + 1, p - h - 1), acc);
  }
}

namespace {

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

size_t line_begin(std::string_view s, size_t pos, size_t body_start) {
  size_t nl = pos == 0 ? std::string_view::npos : s.rfind('\n', pos - 1);
  if (nl == std::string_view::npos || nl + 1 < body_start) return body_start;
  return nl + 1;
}

bool only_ws_or_quote(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t n = decode_utf8(s, i, cp);
    if (cp != '>' && !text::is_white_space(cp)) return false;
    i += n;
  }
  return true;
}

}  // namespace

void block_ids_in_text(std::string_view s, size_t body_start, const RangeList& skip, const std::vector<Range>& blocks,
                       std::vector<types::BlockRef>& out) {
  std::vector<size_t> line_starts;
  auto table = [&]() -> const std::vector<size_t>& {
    if (line_starts.empty()) {
      line_starts.reserve(s.size() / 40 + 1);
      line_starts.push_back(0);
      for (size_t k = 0; k < s.size(); ++k)
        if (s[k] == '\n') line_starts.push_back(k + 1);
    }
    return line_starts;
  };
  auto line_of = [&](size_t off) -> uint32_t {
    const auto& ls = table();
    return static_cast<uint32_t>(std::upper_bound(ls.begin(), ls.end(), off) - ls.begin());
  };
  // Where the line holding a block's start begins, at least body_start.
  auto block_line_begin = [&](size_t pos) -> size_t {
    const auto& ls = table();
    size_t b = *std::prev(std::upper_bound(ls.begin(), ls.end(), pos));
    return std::max(b, body_start);
  };

  // Matches come in text order, so both choices below are sweeps over the blocks rather than a
  // scan of all of them per id. Blocks are taken by index, the later one winning a full tie.
  //
  // An id alone on its line names the block with the greatest end at or before the line (ties:
  // smallest start, then later in the list). The line starts only grow, so the candidates only
  // grow: add them in order of end and keep the best so far.
  std::vector<size_t> by_end(blocks.size());
  for (size_t k = 0; k < blocks.size(); ++k) by_end[k] = k;
  std::sort(by_end.begin(), by_end.end(), [&](size_t a, size_t b) { return blocks[a].second < blocks[b].second; });
  size_t next_by_end = 0;
  std::optional<size_t> before, trimmed_for;
  uint64_t trimmed_end = 0;
  auto better_before = [&](size_t a, size_t b) {  // a beats b
    if (blocks[a].second != blocks[b].second) return blocks[a].second > blocks[b].second;
    if (blocks[a].first != blocks[b].first) return blocks[a].first < blocks[b].first;
    return a > b;
  };
  // An id ending a line of content names the innermost block around it: greatest start among
  // those that start at or before the caret and end at or after the id (ties: later in the list).
  // Blocks join a heap by start as the carets pass them; one that ends before an id ends before
  // every later id too, so it leaves the heap for good.
  std::vector<size_t> by_start(blocks.size());
  for (size_t k = 0; k < blocks.size(); ++k) by_start[k] = k;
  std::sort(by_start.begin(), by_start.end(), [&](size_t a, size_t b) { return blocks[a].first < blocks[b].first; });
  size_t next_by_start = 0;
  auto heap_less = [&](size_t a, size_t b) {  // b is the better one
    if (blocks[a].first != blocks[b].first) return blocks[a].first < blocks[b].first;
    return a < b;
  };
  std::vector<size_t> around;  // max-heap by heap_less

  size_t i = body_start;
  while (i < s.size()) {
    size_t caret = s.find('^', i);
    if (caret == std::string_view::npos) break;
    i = caret + 1;
    bool at_line_start = caret == body_start || s[caret - 1] == '\n';
    if (!at_line_start && !(s[caret - 1] == ' ' || s[caret - 1] == '\t')) continue;
    size_t id_end = caret + 1;
    while (id_end < s.size() && is_id_char(s[id_end])) ++id_end;
    if (id_end == caret + 1) continue;
    size_t e = id_end;
    while (e < s.size() && (s[e] == ' ' || s[e] == '\t' || s[e] == '\r')) ++e;
    if (e < s.size() && s[e] != '\n') continue;
    i = e;
    if (overlaps_any(skip, caret, id_end)) continue;
    size_t ls = line_begin(s, caret, body_start);
    uint64_t rs = 0, re = 0;
    if (only_ws_or_quote(s.substr(ls, caret - ls))) {
      while (next_by_end < by_end.size() && blocks[by_end[next_by_end]].second <= ls) {
        size_t k = by_end[next_by_end++];
        if (!before || better_before(k, *before)) before = k;
      }
      if (!before) continue;
      const Range& best = blocks[*before];
      rs = block_line_begin(best.first);
      // Many ids may name one block: trim its trailing whitespace once.
      if (trimmed_for != before) {
        trimmed_for = before;
        trimmed_end = text::trim_end_unicode_ws(s.substr(0, best.second)).size();
      }
      re = trimmed_end;
    } else {
      while (next_by_start < by_start.size() && blocks[by_start[next_by_start]].first <= caret) {
        around.push_back(by_start[next_by_start++]);
        std::push_heap(around.begin(), around.end(), heap_less);
      }
      while (!around.empty() && blocks[around.front()].second < id_end) {
        std::pop_heap(around.begin(), around.end(), heap_less);
        around.pop_back();
      }
      if (around.empty()) continue;
      const Range& best = blocks[around.front()];
      rs = block_line_begin(best.first);
      re = id_end;
    }
    if (re <= rs) continue;
    types::BlockRef br;
    br.block_id = std::string(s.substr(caret + 1, id_end - caret - 1));
    br.b_start = rs;
    br.b_end = re;
    br.line_start = line_of(rs);
    br.line_end = line_of(re - 1);
    out.push_back(std::move(br));
  }
}

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool alnum_before(std::string_view body, size_t p) {
  size_t b = p - 1;
  while (b > 0 && (static_cast<unsigned char>(body[b]) & 0xC0) == 0x80) --b;
  uint32_t cp;
  decode_utf8(body, b, cp);
  return text::is_alnum(cp);
}

bool alnum_at(std::string_view body, size_t p) {
  if (p >= body.size()) return false;
  uint32_t cp;
  decode_utf8(body, p, cp);
  return text::is_alnum(cp);
}

int num2(std::string_view s, size_t i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); }

}  // namespace

void dates_in_text(std::string_view s, size_t body_start, const RangeList& skip, std::vector<types::DateRef>& out) {
  if (body_start > s.size()) return;
  std::string_view body = s.substr(body_start);
  if (body.size() < 10) return;
  size_t p = 0;
  while (p + 10 <= body.size()) {
    const char* d = body.data() + p;
    if (!(digit(d[0]) && digit(d[1]) && digit(d[2]) && digit(d[3]) && d[4] == '-' && digit(d[5]) && digit(d[6]) &&
          d[7] == '-' && digit(d[8]) && digit(d[9]))) {
      ++p;
      continue;
    }
    if (p > 0 && alnum_before(body, p)) {
      ++p;
      continue;
    }
    size_t end = p + 10;
    bool has_time = false;
    if (end + 6 <= body.size() && (body[end] == 'T' || body[end] == ' ') && digit(body[end + 1]) &&
        digit(body[end + 2]) && body[end + 3] == ':' && digit(body[end + 4]) && digit(body[end + 5])) {
      has_time = true;
      end = p + 16;
    }
    if (alnum_at(body, end)) {
      ++p;
      continue;
    }
    if (overlaps_any(skip, body_start + p, body_start + end)) {
      p = end;
      continue;
    }
    time::Date date{(d[0] - '0') * 1000 + (d[1] - '0') * 100 + num2(body, p + 2), num2(body, p + 5), num2(body, p + 8)};
    if (!time::valid(date)) {
      p = end;
      continue;
    }
    types::DateRef ref;
    ref.day = std::string(body.substr(p, 10));
    if (has_time) {
      int hh = num2(body, p + 11), mm = num2(body, p + 14);
      if (hh < 24 && mm < 60) ref.at = std::string(body.substr(p + 11, 5));
    }
    ref.b_start = body_start + p;
    ref.b_end = body_start + end;
    out.push_back(std::move(ref));
    p = end;
  }
}

}  // namespace norv::parse
