// Callouts: a blockquote whose first line starts with "[!kind]" written as an aside box with its kind,
// fold state and title.
#include "core/render/callout.hpp"

#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::render::callout {

namespace {

bool kind_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Held in place: a table of pointers would be relocated when every process starts.
struct Known {
  char canonical[10];
  char written[4][10];
};
constexpr Known kKnown[] = {
    {"note", {"note"}},
    {"abstract", {"abstract", "summary", "tldr"}},
    {"info", {"info"}},
    {"todo", {"todo"}},
    {"tip", {"tip", "hint", "important"}},
    {"success", {"success", "check", "done"}},
    {"question", {"question", "help", "faq"}},
    {"warning", {"warning", "caution", "attention"}},
    {"failure", {"failure", "fail", "missing"}},
    {"danger", {"danger", "error"}},
    {"bug", {"bug"}},
    {"example", {"example"}},
    {"quote", {"quote", "cite"}},
};

}  // namespace

std::pair<std::string, bool> canonical_kind(std::string_view written) {
  std::string low = text::ascii_lower(written);
  for (const auto& k : kKnown)
    for (const char* w : k.written)
      if (*w && low == w) return {k.canonical, true};
  std::string kind;
  for (char c : low) {
    if (c == '-' && !kind.empty() && kind.back() == '-') continue;
    kind += c;
  }
  if (kind.size() > 32) kind.resize(32);  // ASCII only, so bytes are characters
  size_t a = kind.find_first_not_of('-');
  if (a == std::string::npos) return {"note", false};
  size_t b = kind.find_last_not_of('-');
  return {kind.substr(a, b - a + 1), false};
}

std::string title_case(std::string_view word) { return text::title_case(word); }

std::optional<CalloutMatch> detect(std::string_view source, size_t start, size_t end) {
  std::string_view range = source.substr(start, end - start);
  // The marker is looked for before the line's end: quotes nested on one line are each asked,
  // and each search to the end would make them quadratic.
  size_t i = 0;
  while (i < range.size() && ws(range[i])) ++i;
  if (i >= range.size() || range[i] != '>') return std::nullopt;
  ++i;
  while (i < range.size() && ws(range[i])) ++i;
  if (range.substr(i, 2) != "[!") return std::nullopt;
  size_t nl = range.find('\n');
  std::string_view line = range.substr(0, nl);
  if (i + 2 > line.size()) return std::nullopt;
  i += 2;
  size_t close = line.find(']', i);
  if (close == std::string_view::npos || close == i) return std::nullopt;
  std::string_view written = line.substr(i, close - i);
  for (char c : written)
    if (!kind_char(c)) return std::nullopt;
  CalloutMatch m;
  size_t rest = close + 1;
  if (rest < line.size() && (line[rest] == '-' || line[rest] == '+')) {
    m.foldable = true;
    m.closed = line[rest] == '-';
    ++rest;
  }
  std::string_view tail = line.substr(rest);
  std::string_view title = text::trim_unicode_ws(tail);
  if (!title.empty()) {
    m.custom_title = true;
    m.title_start = start + static_cast<size_t>(title.data() - range.data());
    m.title_end = m.title_start + title.size();
  }
  auto [kind, known] = canonical_kind(written);
  m.kind = kind;
  m.default_title = title_case(known ? std::string_view(kind) : written);
  m.marker_end = nl == std::string_view::npos ? end : start + nl + 1;
  return m;
}

}  // namespace norv::render::callout
