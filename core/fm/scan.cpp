// Frontmatter line scanner and key rules.
#include "core/fm/scan.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/fm/text.hpp"

namespace norv::fm::scan {

namespace {

// Finds where each top-level property sits in a frontmatter block by character rules, without
// parsing the YAML. scan_block walks the lines, calls scan_line to look for constructs that make
// splicing unsafe and again on a key's value to find its comment, and grows the current Entry as
// indented lines follow. The first problem is kept in Scan::error while entries are still
// collected. Offsets count from the start of the full text, so they go stale once it is edited.
// is_plain_key decides which keys count, and check_key applies it to a single key by throwing.
bool name_follows(std::string_view t, size_t next) {
  if (next >= t.size()) return false;
  char32_t cp;
  text::decode(t, next, cp);
  return !text::is_space(cp) && cp != '#';
}

}  // namespace

// depth is changed in place, so the caller starts it at zero and reads a positive value as a flow
// collection left open. Brackets inside quotes are skipped.
LineScan scan_line(std::string_view t, int& depth) {
  LineScan r;
  enum { None, Single, Double } q = None;
  // True while a value could start here, which is where `!`, `&` and `*` are YAML syntax. In `a:
  // &x` the colon sets it and an anchor is reported; in `a: b &x` the `b` has cleared it, so `&`
  // is plain text.
  bool flag = true;
  char prev = 0;
  size_t i = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    // A doubled quote closes and reopens the string, which has the same effect here as YAML's
    // escape.
    if (q == Single) {
      if (c == '\'') q = None;
      prev = c;
      continue;
    }
    if (q == Double) {
      if (c == '"') q = None;
      else if (c == '\\') ++i;
      prev = c;
      continue;
    }
    bool next_blank = i + 1 >= t.size() || t[i + 1] == ' ' || t[i + 1] == '\t';
    switch (c) {
      case '[':
      case '{': ++depth; flag = true; break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        flag = false;
        break;
      case ',': flag = true; break;
      case '-': flag = flag && next_blank; break;
      case ':': flag = next_blank; break;
      case '!':
      case '&':
      case '*':
        if (flag && name_follows(t, i + 1) && !r.construct)
          r.construct = c == '!' ? "YAML tag" : c == '&' ? "YAML anchor" : "YAML alias";
        flag = false;
        break;
      case '%':
        if (i == 0 && !r.construct) r.construct = "YAML directive";
        flag = false;
        break;
      case '\'': q = Single; flag = false; break;
      case '"': q = Double; flag = false; break;
      case '#':
        if (i == 0 || prev == ' ' || prev == '\t') {
          r.comment = i;
          r.stop = i;
          return r;
        }
        flag = false;
        break;
      case ' ':
      case '\t': break;
      default: flag = false;
    }
    prev = c;
  }
  // A backslash at the very end can push i past the text, so the size is used instead.
  r.stop = t.size();
  return r;
}

// text must be the string given to scan_block, since the stored offsets point into it.
std::optional<std::string_view> Entry::trailing_comment(std::string_view text) const {
  if (!comment || more.first != more.second) return std::nullopt;
  std::string_view c = text.substr(*comment, key_line.second - *comment);
  return text::trim_end(c);
}

// cs and ce are the two offsets that FmEdit::block returns.
Scan scan_block(std::string_view t, size_t cs, size_t ce) {
  Scan s;
  std::string_view content = t.substr(cs, ce - cs);
  if (cs >= 2 && t.substr(cs - 2, 2) == "\r\n") s.eol = "\r\n";
  else if (content.find("\r\n") != std::string_view::npos) s.eol = "\r\n";

  auto fail = [&](std::string msg) {
    if (!s.error) s.error = std::move(msg);
  };
  bool block_scalar = false;
  Entry* current = nullptr;
  unsigned line_no = 1;
  size_t pos = cs;
  while (pos < ce) {
    size_t nl = t.find('\n', pos);
    size_t lend = (nl == std::string_view::npos || nl >= ce) ? ce : nl + 1;
    // lend includes the line break and tend leaves it out.
    size_t tend = lend;
    while (tend > pos && (t[tend - 1] == '\n' || t[tend - 1] == '\r')) --tend;
    std::string_view line = t.substr(pos, tend - pos);
    ++line_no;
    size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    bool blank = text::is_blank(line);
    size_t line_start = pos;
    pos = lend;

    // Text in a block scalar may look like a tag, a separator or a key, so its lines skip the
    // checks below and just extend the entry. A non-blank line at column zero ends it.
    if (block_scalar && (indent > 0 || blank)) {
      if (current) {
        current->end = lend;
        current->more.second = tend;
      }
      continue;
    }
    if (!s.error) {
      size_t ws = 0;
      bool tab = false;
      while (ws < line.size() && (line[ws] == ' ' || line[ws] == '\t')) tab |= line[ws++] == '\t';
      std::string_view trimmed = text::trim(line);
      int depth = 0;
      if (tab) {
        fail(fmt::format("line {} indents with a tab, which YAML forbids and on which no two editors agree", line_no));
      } else if (trimmed == "..." || trimmed.substr(0, 4) == "... ") {
        fail(fmt::format("line {} is a YAML document end marker", line_no));
      } else if (trimmed.substr(0, 3) == "---") {
        fail(fmt::format("line {} is a YAML document separator", line_no));
      } else {
        LineScan ls = scan_line(line, depth);
        if (ls.construct) fail(fmt::format("line {} contains a {}", line_no, *ls.construct));
        else if (depth >= 1) fail(fmt::format("line {} opens a flow collection that does not close on the same line", line_no));
      }
      if (blank) continue;
    } else if (blank) {
      continue;
    }
    // Entry building.
    if (text::trim_start(line).substr(0, 1) == "#") continue;
    // A line at column zero has to be a key, so an unindented list item such as `- a` under
    // `tags:` is refused although YAML allows it.
    if (indent == 0) {
      size_t colon = std::string_view::npos;
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ':' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t')) {
          colon = i;
          break;
        }
      }
      std::string_view key = colon == std::string_view::npos ? std::string_view() : text::trim_end(line.substr(0, colon));
      if (colon != std::string_view::npos && !key.empty() && is_plain_key(key)) {
        std::string_view rest = line.substr(colon + 1);
        int d2 = 0;
        LineScan ls = scan_line(rest, d2);
        Entry e;
        if (ls.comment) e.comment = line_start + colon + 1 + *ls.comment;
        e.key = std::string(key);
        e.start = line_start;
        e.end = lend;
        e.key_line = {line_start, tend};
        e.more = {tend, tend};
        s.entries.push_back(std::move(e));
        // push_back may move the entries, so the pointer is taken afresh.
        current = &s.entries.back();
        std::string_view value = text::trim(rest.substr(0, ls.stop));
        block_scalar = false;
        // `|2-` and `>+` open a block scalar; `|x` does not. A comment was already cut off at
        // ls.stop.
        if (!value.empty() && (value[0] == '|' || value[0] == '>')) {
          block_scalar = true;
          for (size_t i = 1; i < value.size(); ++i)
            if (!((value[i] >= '0' && value[i] <= '9') || value[i] == '+' || value[i] == '-')) block_scalar = false;
        }
      } else {
        fail(fmt::format("line {} is not a plain top-level property key", line_no));
        block_scalar = false;
      }
    } else if (!current) {
      fail(fmt::format("line {} is indented but belongs to no property", line_no));
    } else {
      current->end = lend;
      // more starts out empty at the end of the key line; the first continuation line moves its
      // start here, and later ones move just its end.
      if (current->more.first == current->more.second) current->more.first = line_start;
      current->more.second = tend;
    }
  }
  return s;
}

// Returns the first match in file order, as a pointer that a change to the vector can invalidate.
const Entry* find_entry(const std::vector<Entry>& entries, std::string_view key) {
  for (const auto& e : entries)
    if (e.key == key) return &e;
  return nullptr;
}

}  // namespace norv::fm::scan

namespace norv::fm {

// An empty key passes, so callers test for that themselves. `-5` fails on its first character, `a:
// b` and `a#b` on the later tests, and `a:b` passes.
bool is_plain_key(std::string_view k) {
  if (!k.empty()) {
    static constexpr std::string_view bad = " !\"#%&'*,-:>?@[]`{}|";
    if (bad.find(k[0]) != std::string_view::npos) return false;
  }
  return k.find(": ") == std::string_view::npos && k.find('#') == std::string_view::npos;
}

// Specific reasons are tested first, so `a.b` is reported as a nested path. The path stays empty
// here for with_path to fill in.
void check_key(std::string_view key) {
  if (key.empty()) throw Error::unsafe_frontmatter("", "property key is empty");
  if (key.find('.') != std::string_view::npos || key.find('/') != std::string_view::npos)
    throw Error::unsafe_frontmatter(
        "", fmt::format("{} looks like a nested path; only top-level properties can be edited", text::quoted(key)));
  if (key.find('\n') != std::string_view::npos || key.find('\r') != std::string_view::npos)
    throw Error::unsafe_frontmatter("", fmt::format("{} contains a line break", text::quoted(key)));
  if (text::trim(key).size() != key.size() || !is_plain_key(key))
    throw Error::unsafe_frontmatter(
        "", fmt::format("{} is not a plain top-level property key; edit the block as raw YAML", text::quoted(key)));
}

}  // namespace norv::fm
