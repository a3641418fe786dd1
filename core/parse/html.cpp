#include "core/parse/html.hpp"
#include "core/text/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace norv::parse::html {

namespace {

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool iequals(std::string_view a, std::string_view b) { return text::ascii_iequal(a, b); }

void push_text(std::vector<HtmlToken>& out, std::string_view s, size_t a, size_t b) {
  HtmlToken t;
  t.kind = HtmlToken::Kind::Text;
  t.start = a;
  t.end = b;
  t.text = s.substr(a, b - a);
  out.push_back(std::move(t));
}

// Reads one tag starting at the "<" at p; returns false when the input ends inside it.
bool read_tag(std::string_view s, size_t p, HtmlToken& tag) {
  size_t n = s.size();
  size_t i = p + 1;
  tag.kind = HtmlToken::Kind::Tag;
  tag.start = p;
  if (i < n && s[i] == '/') {
    tag.closing = true;
    ++i;
  }
  size_t ns = i;
  while (i < n && is_name_char(s[i])) ++i;
  if (i == ns || !is_alpha(s[ns])) return false;
  tag.name = {ns, i};
  while (i < n) {
    char c = s[i];
    if (is_ws(c) || c == '/') { ++i; continue; }
    if (c == '>') {
      tag.end = i + 1;
      return true;
    }
    size_t an = i;
    while (i < n && !is_ws(s[i]) && s[i] != '/' && s[i] != '=' && s[i] != '>') ++i;
    if (i == an) {  // a stray "="
      ++i;
      continue;
    }
    Range name{an, i};
    while (i < n && is_ws(s[i])) ++i;
    Range value{i, i};
    if (i < n && s[i] == '=') {
      ++i;
      while (i < n && is_ws(s[i])) ++i;
      if (i < n && (s[i] == '"' || s[i] == '\'')) {
        char q = s[i];
        size_t vs = i + 1;
        size_t close = s.find(q, vs);
        if (close == std::string_view::npos) return false;
        value = {vs, close};
        i = close + 1;
      } else {
        size_t vs = i;
        while (i < n && !is_ws(s[i]) && s[i] != '>') ++i;
        value = {vs, i};
      }
    }
    tag.attrs.emplace_back(name, value);
  }
  return false;
}

}  // namespace

std::vector<HtmlToken> tokenize(std::string_view s) {
  std::vector<HtmlToken> out;
  size_t n = s.size();
  size_t p = 0;
  auto text_to_next_lt = [&](size_t from) {
    size_t next = s.find('<', from + 1);
    if (next == std::string_view::npos) next = n;
    push_text(out, s, from, next);
    return next;
  };
  while (p < n) {
    size_t lt = s.find('<', p);
    if (lt == std::string_view::npos) {
      push_text(out, s, p, n);
      break;
    }
    if (lt > p) {
      push_text(out, s, p, lt);
      p = lt;
    }
    std::string_view rest = s.substr(p);
    if (rest.substr(0, 4) == "<!--") {
      size_t close = s.find("-->", p + 4);
      size_t end = close == std::string_view::npos ? n : close + 3;
      HtmlToken t;
      t.kind = HtmlToken::Kind::Comment;
      t.start = p;
      t.end = end;
      out.push_back(std::move(t));
      p = end;
      continue;
    }
    if (rest.substr(0, 2) == "<!" || rest.substr(0, 2) == "<?") {
      size_t gt = s.find('>', p);
      if (gt == std::string_view::npos) return out;
      p = gt + 1;
      continue;
    }
    HtmlToken tag;
    if (!read_tag(s, p, tag)) {
      p = text_to_next_lt(p);
      continue;
    }
    p = tag.end;
    std::string_view name = s.substr(tag.name.start, tag.name.end - tag.name.start);
    bool skip = !tag.closing && (iequals(name, "script") || iequals(name, "style"));
    out.push_back(std::move(tag));
    if (skip) {
      size_t q = p;
      bool found = false;
      while ((q = s.find("</", q)) != std::string_view::npos) {
        if (iequals(s.substr(q + 2, name.size()), name)) {
          found = true;
          break;
        }
        q += 2;
      }
      if (!found) return out;
      p = q;
    }
  }
  return out;
}

namespace {

// The character a reference name stands for, or false.
bool decode_name(std::string_view name, std::string& out) {
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
      {"ndash", "\u2013"}, {"mdash", "\u2014"}, {"hellip", "\u2026"}};
  if (name.empty()) return false;
  if (name[0] != '#') {
    for (auto& [k, v] : kNamed)
      if (k == name) {
        out += v;
        return true;
      }
    return false;
  }
  std::string_view num = name.substr(1);
  int base = 10;
  if (!num.empty() && (num[0] == 'x' || num[0] == 'X')) {
    base = 16;
    num.remove_prefix(1);
  }
  if (!num.empty() && num[0] == '+') num.remove_prefix(1);
  if (num.empty()) return false;
  uint64_t v = 0;
  for (char c : num) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    if (v > 0x10FFFF) return false;
  }
  if (v >= 0xD800 && v <= 0xDFFF) return false;
  text::append_utf8(out, static_cast<uint32_t>(v));
  return true;
}

}  // namespace

std::string_view decode_entities(std::string_view s, std::string& out) {
  if (s.find('&') == std::string_view::npos) return s;
  out.clear();
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    size_t semi = std::string_view::npos;
    for (size_t k = amp + 1; k < s.size() && k <= amp + 11; ++k) {
      unsigned char c = static_cast<unsigned char>(s[k]);
      if (c >= 0x80) break;
      if (c == ';') {
        semi = k;
        break;
      }
    }
    if (semi != std::string_view::npos && semi - amp - 1 <= 10 &&
        decode_name(s.substr(amp + 1, semi - amp - 1), out)) {
      i = semi + 1;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

std::string decode_entities(std::string_view s) {
  std::string scratch;
  auto v = decode_entities(s, scratch);
  return std::string(v);
}

bool is_block_element(std::string_view name) {
  static constexpr std::array<std::string_view, 40> kBlocks = {
      "address", "article", "aside", "blockquote", "br", "dd", "details", "div", "dl", "dt",
      "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5",
      "h6", "header", "hgroup", "hr", "li", "main", "nav", "ol", "p", "pre",
      "section", "summary", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul"};
  if (name.size() > 16) return false;
  char buf[16];
  for (size_t i = 0; i < name.size(); ++i) buf[i] = lower(name[i]);
  return std::binary_search(kBlocks.begin(), kBlocks.end(), std::string_view(buf, name.size()));
}

}  // namespace norv::parse::html
