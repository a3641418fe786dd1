#include "core/render/sanitize.hpp"

#include <algorithm>
#include <string>

#include "core/render/render.hpp"
#include "core/render/writer.hpp"

namespace norv::render::sanitize {

namespace {

bool ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_'; }
bool attr_name_end(char c) { return ws(c) || c == '/' || c == '=' || c == '>'; }

bool ilower_eq(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

// Elements removed with everything inside them, and elements removed on their own (void).
bool dropped_container(std::string_view name) {
  for (const char* n : {"script", "iframe", "object", "form", "style"})
    if (ilower_eq(name, n)) return true;
  return false;
}
bool dropped_void(std::string_view name) {
  for (const char* n : {"embed", "base", "meta"})
    if (ilower_eq(name, n)) return true;
  return false;
}

// The end of a comment whose "<!--" stands at p, as a browser finds it: "<!-->" and "<!--->" are
// whole comments, and "--!>" closes one as "-->" does.
size_t comment_end(std::string_view s, size_t p) {
  size_t q = p + 4;
  if (s.substr(q, 1) == ">") return q + 1;
  if (s.substr(q, 2) == "->") return q + 2;
  for (size_t d = s.find("--", q); d != std::string_view::npos; d = s.find("--", d + 1)) {
    if (s.substr(d + 2, 1) == ">") return d + 3;
    if (s.substr(d + 2, 2) == "!>") return d + 4;
  }
  return std::string_view::npos;
}

struct Attr {
  size_t from, name, name_end, end;  // white space before, name, value end
};

// A URL attribute whose value runs script (javascript:, vbscript:, data: but in a picture).
bool unsafe_url_attr(std::string_view name, std::string_view rest) {
  bool image = ilower_eq(name, "src");
  if (!(image || ilower_eq(name, "href") || ilower_eq(name, "action") || ilower_eq(name, "formaction") ||
        ilower_eq(name, "xlink:href")))
    return false;
  size_t i = 0;
  while (i < rest.size() && ws(rest[i])) ++i;
  if (i >= rest.size() || rest[i] != '=') return false;
  ++i;
  while (i < rest.size() && ws(rest[i])) ++i;
  std::string_view v = rest.substr(i);
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    char q = v.front();
    v.remove_prefix(1);
    if (!v.empty() && v.back() == q) v.remove_suffix(1);
  }
  return is_unsafe_url(v, image);
}

struct Tag {
  bool closing = false;
  size_t name = 0, name_end = 0;
  std::vector<Attr> attrs;
  bool self_closing = false;
  size_t end = 0;  // just after ">"
};

// A tag at p read as a browser's tokenizer reads it: quotes only matter in attribute values, so
// a quote inside an attribute name cannot hide the tag's ">".
std::optional<Tag> read_tag(std::string_view s, size_t p) {
  Tag t;
  size_t j = p + 1;
  if (j < s.size() && s[j] == '/') t.closing = true, ++j;
  if (j >= s.size() || !name_start(s[j])) return std::nullopt;
  t.name = j;
  while (j < s.size() && name_char(s[j])) ++j;
  if (j >= s.size()) return std::nullopt;
  t.name_end = j;
  while (j < s.size()) {
    size_t from = j;
    while (j < s.size() && (ws(s[j]) || s[j] == '/')) {
      if (s[j] == '/') t.self_closing = true;
      ++j;
    }
    if (j >= s.size()) return std::nullopt;
    if (s[j] == '>') {
      t.end = j + 1;
      return t;
    }
    Attr a{from, j, 0, 0};
    ++j;  // the first character belongs to the name whatever it is
    while (j < s.size() && !attr_name_end(s[j])) ++j;
    a.name_end = j;
    size_t k = j;
    while (k < s.size() && ws(s[k])) ++k;
    if (k < s.size() && s[k] == '=') {
      ++k;
      while (k < s.size() && ws(s[k])) ++k;
      if (k >= s.size()) return std::nullopt;
      if (s[k] == '"' || s[k] == '\'') {
        size_t q = s.find(s[k], k + 1);
        if (q == std::string_view::npos) return std::nullopt;
        j = q + 1;
      } else {
        while (k < s.size() && !ws(s[k]) && s[k] != '>') ++k;
        j = k;
      }
    }
    a.end = j;
    t.attrs.push_back(a);
  }
  return std::nullopt;
}

bool event_handler(std::string_view name) {
  return name.size() >= 3 && (name[0] | 0x20) == 'o' && (name[1] | 0x20) == 'n';
}

}  // namespace

void push_raw_html(HtmlWriter& w, std::string_view s) {
  w.open_pending();
  if (!w.filter) {
    w.out += s;
    return;
  }
  uint32_t& depth = w.san_depth;
  std::string& out = w.out;
  size_t copied = 0;  // start of the text not yet copied or dropped
  auto flush = [&](size_t upto) {
    if (depth == 0) out.append(s.data() + copied, upto - copied);
    copied = upto;
  };
  size_t i = 0;
  while ((i = s.find('<', i)) != std::string_view::npos) {
    size_t p = i;
    size_t end = std::string_view::npos;
    bool markup = false;  // a comment or declaration
    if (s.substr(p, 4) == "<!--") {
      end = comment_end(s, p);
      markup = end != std::string_view::npos;
    } else if (p + 1 < s.size() && (s[p + 1] == '!' || s[p + 1] == '?')) {
      size_t g = s.find('>', p + 1);
      if (g != std::string_view::npos) end = g + 1, markup = true;
    }
    std::optional<Tag> tag;
    if (!markup && s.substr(p, 4) != "<!--") tag = read_tag(s, p);
    if (!markup && !tag) {
      flush(p);
      if (depth == 0) out += "&lt;";
      copied = i = p + 1;
      continue;
    }
    flush(p);
    if (markup) {
      if (depth == 0) out.append(s.data() + p, end - p);
      copied = i = end;
      continue;
    }
    const Tag& t = *tag;
    std::string_view name = s.substr(t.name, t.name_end - t.name);
    copied = i = t.end;
    if (dropped_container(name)) {
      if (t.closing) {
        if (depth > 0) --depth;
      } else if (!(t.end >= 2 && s[t.end - 2] == '/')) {
        ++depth;
      }
      continue;
    }
    if (dropped_void(name) || depth > 0) continue;
    if (t.closing) {
      out += "</";
      out += name;
      out += '>';
      continue;
    }
    out += '<';
    out += name;
    for (const Attr& a : t.attrs) {
      std::string_view aname = s.substr(a.name, a.name_end - a.name);
      if (event_handler(aname)) continue;
      if (unsafe_url_attr(aname, s.substr(a.name_end, a.end - a.name_end))) continue;
      // Slashes before a name mark the tag, they are not part of the attribute.
      size_t from = a.from;
      while (from < a.name && s[from] == '/') ++from;
      std::string piece;
      for (size_t k = from; k < a.end; ++k)
        if (k >= a.name || s[k] != '/') piece += s[k];
      out += piece;
    }
    out += t.self_closing ? "/>" : ">";
  }
  flush(s.size());
}

}  // namespace norv::render::sanitize
