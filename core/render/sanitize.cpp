// The raw-HTML filter for embeds and published documents, and its form for drawings: markup read as a
// browser reads it, unsafe elements, attributes and style fetches dropped, tags rebuilt.
#include "core/render/sanitize.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/design/classes.hpp"
#include "core/parse/html.hpp"
#include "core/render/render.hpp"
#include "core/render/writer.hpp"
#include "core/text/hex.hpp"
#include "core/text/unicode.hpp"

namespace norv::render::sanitize {

namespace {

bool ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool is_one_of(std::string_view name, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}
std::string_view trim(std::string_view v) {
  while (!v.empty() && ws(v.front())) v.remove_prefix(1);
  while (!v.empty() && ws(v.back())) v.remove_suffix(1);
  return v;
}

// What a browser does with an element's content: raw text to the matching end tag, dropped
// (script-like) or kept as text; plaintext never ends.
enum class Raw { None, Drop, Keep };
Raw raw_kind(std::string_view name, bool drawing) {
  if (name == "style") return drawing ? Raw::Keep : Raw::Drop;
  if (is_one_of(name, {"script", "iframe", "noframes"})) return Raw::Drop;
  if (is_one_of(name, {"textarea", "title", "xmp", "noembed", "noscript", "plaintext"})) return Raw::Keep;
  return Raw::None;
}
// Removed with everything inside them, and removed on their own. A frame set would replace the
// page with the documents it loads, and a link would restyle the page or reach another host
// each time it is shown.
bool dropped_container(std::string_view name) { return name == "object" || name == "form"; }
bool dropped_void(std::string_view name) { return is_one_of(name, {"embed", "base", "meta", "link", "frame", "frameset"}); }
// The page's own elements: a browser merges the attributes of a second html or body tag onto the
// page's, so a note's would restyle or hide the whole page. The tags go, their content stays.
bool dropped_tag(std::string_view name) { return is_one_of(name, {"html", "head", "body"}); }
// Elements that have no end tag and hold nothing.
bool void_element(std::string_view name) {
  return is_one_of(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                          "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Whether the innermost open element puts the tokenizer in SVG or MathML, where "/>" closes an
// element; inside a foreignObject or a MathML text element it is HTML again.
bool foreign(const State& st) { return st.xml || (!st.open.empty() && st.open.back().foreign); }

size_t scope_floor(const State& st) { return st.scopes.empty() ? 0 : st.scopes.back(); }

// The open elements are kept with, per name, where each stands, so that an end tag finds its
// element at once however many are open.
void open_element(State& st, std::string name, std::string written) {
  bool inner_foreign = name == "svg" || name == "math" ||
                       (foreign(st) && !is_one_of(name, {"foreignobject", "desc", "mtext", "mi", "mo", "mn", "ms",
                                                         "annotation-xml"}));
  st.where[name].push_back(st.open.size());
  st.open.push_back({std::move(name), std::move(written), inner_foreign});
}

void closed(State& st) {
  const std::string& name = st.open.back().name;
  if (name == "form") st.in_form = false;
  if (name == "norv-form" && st.forms > 0) --st.forms;
  auto it = st.where.find(name);
  it->second.pop_back();
  if (it->second.empty()) st.where.erase(it);
  st.open.pop_back();
}

// Where the innermost open element of that name stands, when it is at `floor` or above.
std::optional<size_t> find_open(const State& st, const std::string& name, size_t floor) {
  auto it = st.where.find(name);
  if (it == st.where.end() || it->second.back() < floor) return std::nullopt;
  return it->second.back();
}

// Closes the open elements from `to` on, innermost first, each with its own end tag: a
// formatting element a browser closed on its own would be opened again around whatever text
// comes next, the page's own included.
void close_from(State& st, std::string& out, size_t to) {
  while (st.open.size() > to) {
    out += "</";
    out += st.open.back().written;
    out += '>';
    closed(st);
  }
}

// An end tag closes the element of its name that its own fragment opened, and what that one
// still holds; with none, it is stray and goes (it would close the page's own elements).
void close_element(State& st, std::string& out, std::string_view written, const std::string& name) {
  std::optional<size_t> k = find_open(st, name, scope_floor(st));
  if (!k) return;
  close_from(st, out, *k + 1);
  out += "</";
  out += written;
  out += '>';
  closed(st);
}

// The raw-text element left open (a textarea, a title) ends where its fragment does, or it
// would take the page after it as its text. One whose content goes (a script) goes on going.
void close_raw(State& st, std::string& out) {
  if (st.raw.empty() || st.raw_drop) return;
  if (st.depth == 0 && st.raw != "plaintext") out += "</" + st.raw + ">";
  st.raw.clear();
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
  size_t from, name, name_end;        // white space or slashes before, the name
  size_t value = 0, value_end = 0;    // the value without its quotes
  size_t end;                         // after the value (and its closing quote)
  char quote = 0;                     // '"', '\'', 0 unquoted; `has_value` tells a bare name
  bool has_value = false;
};

struct Tag {
  bool closing = false;
  size_t name = 0, name_end = 0;
  std::vector<Attr> attrs;
  bool self_closing = false;  // a "/" among the attributes
  size_t end = 0;             // just after ">"
};

// A tag at p read as a browser's tokenizer reads it: the name runs to white space, "/" or ">";
// quotes only matter in attribute values, so a quote inside a name cannot hide the tag's ">".
std::optional<Tag> read_tag(std::string_view s, size_t p) {
  Tag t;
  size_t j = p + 1, n = s.size();
  if (j < n && s[j] == '/') t.closing = true, ++j;
  if (j >= n || !name_start(s[j])) return std::nullopt;
  t.name = j;
  while (j < n && !ws(s[j]) && s[j] != '/' && s[j] != '>') ++j;
  if (j >= n) return std::nullopt;
  t.name_end = j;
  while (j < n) {
    size_t from = j;
    while (j < n && (ws(s[j]) || s[j] == '/')) {
      if (s[j] == '/') t.self_closing = true;
      ++j;
    }
    if (j >= n) return std::nullopt;
    if (s[j] == '>') {
      t.end = j + 1;
      return t;
    }
    Attr a{from, j, 0, 0, 0, 0, 0, false};
    ++j;  // the first character belongs to the name whatever it is
    while (j < n && !ws(s[j]) && s[j] != '/' && s[j] != '=' && s[j] != '>') ++j;
    a.name_end = j;
    size_t k = j;
    while (k < n && ws(s[k])) ++k;
    if (k < n && s[k] == '=') {
      ++k;
      while (k < n && ws(s[k])) ++k;
      if (k >= n) return std::nullopt;
      a.has_value = true;
      if (s[k] == '"' || s[k] == '\'') {
        size_t q = s.find(s[k], k + 1);
        if (q == std::string_view::npos) return std::nullopt;
        a.quote = s[k];
        a.value = k + 1, a.value_end = q;
        j = q + 1;
      } else {
        a.value = k;
        while (k < n && !ws(s[k]) && s[k] != '>') ++k;
        a.value_end = j = k;
      }
    }
    a.end = j;
    t.attrs.push_back(a);
  }
  return std::nullopt;
}

// Element names written back as they are: plain letters, digits and the custom-element marks.
// Anything else (a quote, "=", "<") is a name only a browser's error recovery makes, shown as text.
bool plain_name(std::string_view name) {
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_' || c == '.' || u >= 0x80))
      return false;
  }
  return true;
}

// Where a raw-text element named `name` ends from `from` on: "</" + the name (any case) followed
// by white space, "/" or ">"; plaintext never ends.
size_t raw_end(std::string_view s, size_t from, std::string_view name) {
  if (name == "plaintext") return std::string_view::npos;
  for (size_t q = s.find("</", from); q != std::string_view::npos; q = s.find("</", q + 2)) {
    size_t e = q + 2 + name.size();
    if (e > s.size()) return std::string_view::npos;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = lower(s[q + 2 + k]) == name[k];
    if (same && (e == s.size() || ws(s[e]) || s[e] == '/' || s[e] == '>')) return q;
  }
  return std::string_view::npos;
}

// Text that must not open or close anything, whatever state a browser reads it in.
void append_inert(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else out += c;
  }
}

// A drawing's stylesheet, read as CSS: its @import and @font-face rules are taken out, since a
// drawing needs no sheet or font of its own and either would load from wherever it names each
// time the page is shown. Every "@" is looked at, in strings and comments too, so no reading of
// the text (raw, or with character references decoded, as inside an SVG) can keep one.
bool css_newline(int c) { return c == '\n' || c == '\r' || c == '\f'; }
bool css_hex(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool css_name_start(int c) { return c == '_' || c == 0 || c >= 0x80 || ((c | 32) >= 'a' && (c | 32) <= 'z'); }
bool css_name_char(int c) { return css_name_start(c) || c == '-' || (c >= '0' && c <= '9'); }

// The name that starts at j, escapes decoded and ASCII letters lowered (any other character as
// 0x80); empty when no name starts there. `end` is set after the name.
std::string css_ident(std::string_view s, size_t j, size_t& end) {
  size_t n = s.size();
  auto at = [&](size_t k) { return k < n ? static_cast<int>(static_cast<unsigned char>(s[k])) : -1; };
  auto escape = [&](size_t k) { return at(k) == '\\' && !css_newline(at(k + 1)); };
  bool starts = css_name_start(at(j)) || escape(j) ||
                (at(j) == '-' && (at(j + 1) == '-' || css_name_start(at(j + 1)) || escape(j + 1)));
  std::string name;
  end = j;
  if (!starts) return name;
  while (j < n) {
    int c = at(j);
    if (css_name_char(c)) {
      name += c < 0x80 && c != 0 ? lower(static_cast<char>(c)) : '\x80';
      ++j;
    } else if (escape(j)) {
      ++j;
      if (j >= n) {
        name += '\x80';
      } else if (css_hex(at(j))) {
        uint32_t cp = 0;
        for (int k = 0; k < 6 && css_hex(at(j)); ++k, ++j) cp = cp * 16 + text::hex_digit(s[j]);
        if (at(j) == '\r' && at(j + 1) == '\n') j += 2;
        else if (ws(static_cast<char>(at(j)))) ++j;
        name += cp > 0 && cp < 0x80 ? lower(static_cast<char>(cp)) : '\x80';
      } else {
        name += at(j) < 0x80 ? lower(s[j]) : '\x80';
        ++j;
      }
    } else {
      break;
    }
  }
  end = j;
  return name;
}

// The name of the at-keyword whose "@" stands at p.
std::string css_at_name(std::string_view s, size_t p, size_t& end) { return css_ident(s, p + 1, end); }

// Steps j over the comment, string or escape that starts at j (a comment left open runs to the
// end); false, j unchanged, when none starts there.
bool css_skip_opaque(std::string_view s, size_t& j) {
  size_t n = s.size();
  char c = s[j];
  if (c == '/' && j + 1 < n && s[j + 1] == '*') {
    size_t e = s.find("*/", j + 2);
    j = e == std::string_view::npos ? n : e + 2;
    return true;
  }
  if (c == '"' || c == '\'') {
    for (++j; j < n && s[j] != c && !css_newline(s[j]); ++j)
      if (s[j] == '\\') ++j;
    if (j < n && s[j] == c) ++j;
    return true;
  }
  if (c == '\\') {
    j += 2;
    return true;
  }
  return false;
}

// From j, the first of `stops` outside comments, strings and brackets, or the end. Brackets nest
// as a browser matches them (a closer that is not the innermost opener's is only a character),
// and a "}" that closes nothing opened here always stops: it ends the block around.
size_t css_scan(std::string_view s, size_t j, std::string_view stops) {
  size_t n = s.size();
  std::string expect;  // the closers of the brackets open here, innermost last
  while (j < n) {
    char c = s[j];
    if (css_skip_opaque(s, j)) continue;
    if (expect.empty() && (stops.find(c) != std::string_view::npos || c == '}')) return j;
    if (c == '(') expect += ')';
    else if (c == '[') expect += ']';
    else if (c == '{') expect += '}';
    else if (!expect.empty() && c == expect.back()) expect.pop_back();
    ++j;
  }
  return n;
}

// CSS as its tokens spell it, for looking for names in it: comments out, escapes decoded, ASCII
// letters lowered, any other character as 0x80.
std::string css_plain(std::string_view s) {
  std::string out;
  size_t n = s.size();
  for (size_t j = 0; j < n;) {
    char c = s[j];
    if (c == '/' && j + 1 < n && s[j + 1] == '*') {
      size_t e = s.find("*/", j + 2);
      j = e == std::string_view::npos ? n : e + 2;
    } else if (c == '\\' && j + 1 < n && css_hex(s[j + 1])) {
      uint32_t cp = 0;
      for (int k = 0; k < 6 && j + 1 < n && css_hex(s[j + 1]); ++k, ++j) cp = cp * 16 + text::hex_digit(s[j + 1]);
      j += 1;
      if (j < n && ws(s[j])) ++j;
      out += cp > 0 && cp < 0x80 ? lower(static_cast<char>(cp)) : '\x80';
    } else if (c == '\\' && j + 1 < n) {
      out += static_cast<unsigned char>(s[j + 1]) < 0x80 ? lower(s[j + 1]) : '\x80';
      j += 2;
    } else {
      out += static_cast<unsigned char>(c) < 0x80 ? lower(c) : '\x80';
      ++j;
    }
  }
  return out;
}

// A declaration that takes its element out of the article's flow or lifts it over the page: a
// position other than static or relative would let it cover the site's header and navigation.
bool out_of_flow(std::string_view decl) {
  std::string d = css_plain(decl);
  size_t colon = d.find(':');
  if (colon == std::string::npos) return false;
  std::string_view name = trim(std::string_view(d).substr(0, colon)), value = trim(std::string_view(d).substr(colon + 1));
  if (name == "z-index") return true;
  if (name != "position") return false;
  value = trim(value.substr(0, value.find('!')));
  return value != "static" && value != "relative";
}

// Whether CSS would fetch anything but a part of its own document: a url() to another address,
// or a function whose strings are addresses.
bool css_fetches(std::string_view css) {
  std::string d = css_plain(css);
  for (size_t at = d.find("url("); at != std::string::npos; at = d.find("url(", at + 4)) {
    size_t k = at + 4;
    while (k < d.size() && (ws(d[k]) || d[k] == '"' || d[k] == '\'')) ++k;
    if (k >= d.size() || d[k] != '#') return true;
  }
  for (std::string_view f : {"image-set(", "image(", "cross-fade(", "src("})
    if (d.find(f) != std::string::npos) return true;
  return false;
}

// A declaration list without the declarations that leave the flow and, in a drawing, those that
// fetch, and without rules nested in it; none when it loses nothing.
std::optional<std::string> kept_declarations(std::string_view css, bool drawing) {
  std::string out;
  bool lost = false;
  for (size_t j = 0; j <= css.size();) {
    size_t e = css_scan(css, j, ";");
    std::string_view decl = css.substr(j, e - j);
    bool nested = css_scan(decl, 0, "{") < decl.size();
    if (nested || out_of_flow(decl) || (drawing && css_fetches(decl))) {
      lost = true;
    } else {
      if (!out.empty()) out += ';';
      out += decl;
    }
    if (e >= css.size()) break;
    j = e + 1;
  }
  if (!lost) return std::nullopt;
  return out;
}

// Where the at-rule whose prelude starts at j ends: after its ";" or its block, before the "}"
// of a block around it, or at the end of the text.
size_t css_rule_end(std::string_view s, size_t j) {
  size_t n = s.size();
  int depth = 0;  // open "(", "[" and, inside the rule's block, "{"
  bool block = false;
  while (j < n) {
    char c = s[j];
    if (css_skip_opaque(s, j)) continue;
    if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (c == '{') {
      if (depth == 0) block = true;
      ++depth;
    } else if (c == '}') {
      if (depth == 0) return j;
      if (--depth == 0 && block) return j + 1;
    } else if (c == ';' && depth == 0) {
      return j + 1;
    }
    ++j;
  }
  return n;
}

// The stylesheet without those rules (each left as one space, so that what stood either side
// cannot join into a new name), or none when it holds none.
std::optional<std::string> css_without_fetches(std::string_view css) {
  std::optional<std::string> out;
  size_t from = 0;
  for (size_t p = css.find('@'); p != std::string_view::npos; p = css.find('@', p + 1)) {
    size_t name_end;
    std::string name = css_at_name(css, p, name_end);
    if (name != "import" && name != "font-face") continue;
    if (!out) out.emplace();
    out->append(css.data() + from, p - from);
    *out += ' ';
    from = css_rule_end(css, name_end);
    p = from - 1;
  }
  if (out) out->append(css.data() + from, css.size() - from);
  return out;
}

// Each selector of a drawing's rule under the drawing's own box; a selector that reaches its
// siblings goes.
std::string scoped_selectors(std::string_view prelude) {
  std::string out;
  for (size_t j = 0; j <= prelude.size();) {
    size_t e = css_scan(prelude, j, ",");
    std::string_view sel = trim(prelude.substr(j, e - j));
    if (!sel.empty() && sel[0] != '~' && sel[0] != '+') {
      if (!out.empty()) out += ',';
      out += '.';
      out += design::cls::diagram_view;
      // The drawing's own root is its box: what it sets there (its custom properties) it still
      // inherits.
      if (sel != ":root") {
        out += ' ';
        out += sel;
      }
    }
    if (e >= prelude.size()) break;
    j = e + 1;
  }
  return out;
}

// A drawing's rules, each selector scoped to the drawing (`scope` is false inside keyframes,
// whose selectors are offsets), each block without what leaves the drawing's box or fetches.
// Of the at-rules only the grouping ones and keyframes stay: an import, a font, a page's
// margins or a namespace are the page's business, and either of the first two would fetch.
// Grouping rules nest a few deep at most; past that they go, so the stack stays small.
std::string scoped_rules(std::string_view s, bool scope, int depth = 0) {
  std::string out;
  size_t n = s.size();
  for (size_t j = 0; j < n;) {
    if (ws(s[j]) || s[j] == '}') {
      if (s[j] != '}') out += s[j];
      ++j;
      continue;
    }
    if (s.substr(j, 2) == "/*") {
      size_t e = s.find("*/", j + 2);
      j = e == std::string_view::npos ? n : e + 2;
      out += ' ';
      continue;
    }
    size_t name_end = j;
    std::string name = s[j] == '@' ? css_at_name(s, j, name_end) : std::string();
    size_t b = css_scan(s, name_end, s[j] == '@' ? "{;" : "{");
    bool block = b < n && s[b] == '{';
    size_t close = block ? css_scan(s, b + 1, "") : b;
    size_t end = block ? std::min(close + 1, n) : (b < n && s[b] == ';' ? b + 1 : b);
    std::string_view inner = block ? s.substr(b + 1, close - b - 1) : std::string_view();
    if (s[j] == '@') {
      bool group = is_one_of(name, {"media", "supports", "container", "layer"});
      bool frames = name == "keyframes" || name == "-webkit-keyframes" || name == "-moz-keyframes";
      if (block && (group || frames) && depth < 8) {
        out.append(s.data() + j, b + 1 - j);
        out += scoped_rules(inner, scope && group, depth + 1);
        out += '}';
      } else {
        out += ' ';
      }
    } else if (block) {
      std::string sel = scope ? scoped_selectors(s.substr(j, b - j)) : std::string(trim(s.substr(j, b - j)));
      if (!sel.empty()) {
        out += sel;
        out += '{';
        std::optional<std::string> kept = kept_declarations(inner, true);
        if (kept) out += *kept;
        else out += inner;
        out += '}';
      }
    }
    j = std::max(end, j + 1);
  }
  return out;
}

// A drawing's stylesheet text, its rules scoped to the drawing. Inside an SVG a browser decodes
// character references there, so the decoded reading is the one scoped, and it is written with
// "&" and "<" escaped, which both readings take as that text. Should what is left still read,
// anywhere in it, as an import, a font or a fetch, no rule of it is kept.
void append_drawing_style(std::string& out, std::string_view css, bool scope) {
  std::string kept = scoped_rules(parse::html::decode_entities(css), scope);
  if (css_without_fetches(kept) || css_fetches(kept)) kept.clear();
  for (char c : kept) {
    if (c == '<') out += "&lt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
}

bool is_animation(std::string_view element) {
  return is_one_of(element, {"animate", "set", "animatemotion", "animatetransform", "animatecolor"});
}

bool href_name(std::string_view name) {
  size_t colon = name.rfind(':');
  return (colon == std::string_view::npos ? name : name.substr(colon + 1)) == "href";
}

// An action a published norv-form may post to: the site's form path, relative to the page.
bool form_action(std::string_view v) {
  v = trim(v);
  if (v.empty() || is_unsafe_url(v, false) || is_external(v) || v.substr(0, 2) == "//" || v.substr(0, 1) == "\\")
    return false;
  v = v.substr(0, v.find_first_of("?#"));
  size_t at = v.rfind("_norv/form/");
  if (at == std::string_view::npos || (at > 0 && v[at - 1] != '/')) return false;
  std::string_view rest = v.substr(at + 11);
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

// `drawing` reads an SVG drawing (its stylesheet kept, its fetches dropped); `scope` scopes that
// stylesheet to the drawing's box in a page.
void filter(std::string& out, std::string_view s, State& st, bool drawing, bool scope = true) {
  size_t n = s.size(), i = 0;
  auto text = [&](size_t a, size_t b) {
    if (st.depth == 0) out.append(s.data() + a, b - a);
  };
  while (i < n) {
    if (!st.raw.empty()) {
      size_t e = raw_end(s, i, st.raw);
      std::optional<Tag> end = e == std::string_view::npos ? std::nullopt : read_tag(s, e);
      size_t stop = end ? e : n;
      if (!st.raw_drop && st.depth == 0) {
        if (drawing && st.raw == "style") append_drawing_style(out, s.substr(i, stop - i), scope);
        else append_inert(out, s.substr(i, stop - i));
      }
      if (!end) return;
      if (!st.raw_drop && st.depth == 0) out += "</" + std::string(s.substr(end->name, end->name_end - end->name)) + ">";
      st.raw.clear();
      i = end->end;
      continue;
    }
    size_t p = s.find('<', i);
    if (p == std::string_view::npos) {
      text(i, n);
      return;
    }
    text(i, p);
    i = p;
    size_t unit_end = std::string_view::npos;
    if (s.substr(p, 4) == "<!--") {
      unit_end = comment_end(s, p);
    } else if (p + 1 < n && (s[p + 1] == '!' || s[p + 1] == '?')) {
      size_t g = s.find('>', p + 1);
      if (g != std::string_view::npos) unit_end = g + 1;
    }
    if (unit_end != std::string_view::npos) {
      // A comment or declaration holds no "<" of its own: in no reading can it end an element.
      if (st.depth == 0) out += '<', append_inert(out, s.substr(p + 1, unit_end - p - 1));
      i = unit_end;
      continue;
    }
    std::optional<Tag> tag;
    if (s.substr(p, 4) != "<!--") tag = read_tag(s, p);
    std::string_view name = tag ? s.substr(tag->name, tag->name_end - tag->name) : std::string_view();
    if (!tag || !plain_name(name)) {
      if (st.depth == 0) out += "&lt;";
      i = p + 1;
      continue;
    }
    const Tag& t = *tag;
    i = t.end;
    std::string lname = norv::text::ascii_lower(name);
    if (t.closing) {
      if (lname == "br" && st.depth == 0) {
        out += "<br>";  // a browser reads "</br>" as a line break, and so it stays one
      } else if (lname == "form" && st.depth == 0 && st.in_form) {
        close_element(st, out, name, lname);
      } else if (dropped_container(lname)) {
        if (st.depth > 0) --st.depth;
      } else if (raw_kind(lname, drawing) == Raw::Drop || dropped_void(lname) || dropped_tag(lname) || st.depth > 0) {
      } else {
        close_element(st, out, name, lname);
      }
      continue;
    }
    Raw raw = raw_kind(lname, drawing);
    // In HTML "/>" closes nothing: "<textarea/>" opens a textarea as "<textarea>" does.
    bool closes_itself = t.self_closing && (raw == Raw::Drop || foreign(st));
    if (raw != Raw::None && !closes_itself) {
      st.raw = lname;
      st.raw_drop = raw == Raw::Drop;
    }
    if (raw == Raw::Drop || lname == "plaintext" || dropped_void(lname) || dropped_tag(lname)) continue;
    bool allowed_form = false;
    if (lname == "form") {
      // A form is let through only as the child a norv-form posts; inside one, a browser ignores
      // another form's tag.
      if (st.in_form) continue;
      allowed_form = st.forms > 0 && st.depth == 0;
      if (allowed_form) st.in_form = true;  // a browser keeps a form open even when written "<form/>"
    }
    if (dropped_container(lname) && !allowed_form) {
      if (!t.self_closing) ++st.depth;
      continue;
    }
    if (st.depth > 0) continue;
    if (lname == "norv-form" && !t.self_closing) ++st.forms;

    // A browser keeps the first of two attributes with one name and drops the rest: every
    // decision reads the first, and the later ones are not written, so what was checked is what
    // the browser uses.
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<size_t> slot(t.attrs.size(), SIZE_MAX);  // the attribute's entry in `attrs`, none for a repeat
    attrs.reserve(t.attrs.size());
    const bool many = t.attrs.size() > 8;  // a set keeps a tag with thousands of attributes linear
    std::unordered_set<std::string_view> seen;  // views of the names in `attrs`, which never reallocates
    for (size_t k = 0; k < t.attrs.size(); ++k) {
      const Attr& a = t.attrs[k];
      std::string an = norv::text::ascii_lower(s.substr(a.name, a.name_end - a.name));
      bool repeat = many ? seen.count(an) > 0
                         : std::any_of(attrs.begin(), attrs.end(), [&](const auto& e) { return e.first == an; });
      if (repeat) continue;
      slot[k] = attrs.size();
      attrs.emplace_back(std::move(an), parse::html::decode_attribute(s.substr(a.value, a.value_end - a.value)));
      if (many) seen.insert(attrs.back().first);
    }
    out += '<';
    out += name;
    bool bare_last = false;  // the last attribute written ends in an unquoted value
    for (size_t k = 0; k < t.attrs.size(); ++k) {
      if (slot[k] == SIZE_MAX) continue;
      const Attr& a = t.attrs[k];
      const auto& [an, av] = attrs[slot[k]];
      // A name that begins with "=" would become the value of the attribute written before it.
      if (an[0] == '=' || an.find('<') != std::string::npos || unsafe_attribute(lname, an, av, attrs)) continue;
      if (allowed_form) {
        std::string method = norv::text::ascii_lower(trim(av));
        if (!((an == "method" && method == "post") || (an == "action" && form_action(av)))) continue;
      } else if (st.in_form && is_one_of(an, {"formaction", "formmethod", "formenctype", "formtarget"})) {
        continue;
      }
      // A style keeps the element in the note's flow; in a drawing, one that fetches goes.
      std::optional<std::string> restyled;
      if (an == "style") restyled = kept_declarations(av, drawing);
      else if (drawing && is_one_of(an, {"fill", "stroke", "filter", "mask", "clip-path", "marker", "marker-start",
                                         "marker-mid", "marker-end", "cursor", "color-profile"}) &&
               css_fetches(av))
        continue;
      if (restyled && trim(*restyled).empty()) continue;
      // The white space before it as written; after a slash or nothing, one space, so that the
      // name can never join the tag's name or the attribute before it.
      std::string_view gap = s.substr(a.from, a.name - a.from);
      bool spaced = !gap.empty() && std::all_of(gap.begin(), gap.end(), ws);
      if (spaced) out += gap;
      else out += ' ';
      std::string_view raw_value = s.substr(a.value, a.value_end - a.value);
      bool as_written = !a.has_value || (a.quote != 0 && raw_value.find('<') == std::string_view::npos) ||
                        (a.quote == 0 && !raw_value.empty() && raw_value.find_first_of("\"'<=`") == std::string_view::npos);
      if (restyled) {
        out.append(s.data() + a.name, a.name_end - a.name);
        out += "=\"";
        for (char c : *restyled) {
          if (c == '"') out += "&quot;";
          else if (c == '&') out += "&amp;";
          else if (c == '<') out += "&lt;";
          else if (c == '>') out += "&gt;";
          else out += c;
        }
        out += '"';
        as_written = false;
      } else if (as_written) {
        out.append(s.data() + a.name, a.end - a.name);
      } else {
        out.append(s.data() + a.name, a.name_end - a.name);
        out += "=\"";
        for (char c : raw_value) {
          if (c == '"') out += "&quot;";
          else if (c == '<') out += "&lt;";
          else if (c == '>') out += "&gt;";
          else out += c;
        }
        out += '"';
      }
      bare_last = as_written && a.has_value && a.quote == 0;
    }
    // "/>" straight after an unquoted value would become part of it.
    if (t.self_closing) out += bare_last ? " />" : "/>";
    else out += '>';
    if (raw == Raw::None && !void_element(lname) && !(t.self_closing && foreign(st))) open_element(st, lname, std::string(name));
  }
}

}  // namespace

bool unsafe_attribute(std::string_view element, std::string_view name, std::string_view value,
                      const std::vector<std::pair<std::string, std::string>>& attrs) {
  if (name.size() >= 3 && name.substr(0, 2) == "on") return true;
  // A beacon each click posts to another host.
  if (name == "ping") return true;
  // The first of a repeated name is the one a browser uses.
  auto first = [&](std::string_view key) -> std::optional<std::string_view> {
    for (const auto& [k, v] : attrs)
      if (k == key) return std::string_view(v);
    return std::nullopt;
  };
  // Only a media element shows its source as a picture, so only there may it be inline data;
  // anywhere else (a portal, a custom element) an inline document would be loaded or read.
  bool media = is_one_of(element, {"img", "image", "video", "audio", "source", "track", "picture"}) ||
               (element == "input" && norv::text::ascii_lower(trim(first("type").value_or(""))) == "image");
  bool image = is_one_of(name, {"src", "poster", "background", "lowsrc", "dynsrc"}) || (element == "image" && href_name(name));
  // Every attribute that holds an address, on whatever element holds it.
  if ((image || href_name(name) ||
       is_one_of(name, {"action", "formaction", "data", "codebase", "cite", "longdesc", "classid", "itemid", "manifest",
                        "icon", "profile"})) &&
      is_unsafe_url(value, image && media))
    return true;
  // And those that hold a list of them.
  if (name == "archive" || name == "itemtype") {
    for (size_t at = 0; at < value.size();) {
      size_t e = value.find_first_of("\t\n\f\r ,", at);
      std::string_view item = value.substr(at, e == std::string_view::npos ? std::string_view::npos : e - at);
      if (!item.empty() && is_unsafe_url(item, false)) return true;
      if (e == std::string_view::npos) break;
      at = e + 1;
    }
  }
  if (name == "srcset" || name == "imagesrcset") {
    for (size_t at = 0; at <= value.size();) {
      size_t comma = value.find(',', at);
      std::string_view candidate = trim(value.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
      if (is_unsafe_url(candidate, media)) return true;
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
  }
  // A use element draws what it references: only a part of this page.
  if (element == "use" && href_name(name) && trim(value).substr(0, 1) != "#") return true;
  // An animation may set the address of a link or the text of a handler.
  if (is_animation(element) && is_one_of(name, {"values", "to", "from", "by"})) {
    std::string target = norv::text::ascii_lower(trim(first("attributename").value_or("")));
    if (target.size() >= 2 && target.substr(0, 2) == "on") return true;
    if (href_name(target)) {
      for (size_t at = 0; at <= value.size();) {
        size_t semi = value.find(';', at);
        std::string_view item = value.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
        if (is_unsafe_url(item, false)) return true;
        if (semi == std::string_view::npos) break;
        at = semi + 1;
      }
    }
  }
  return false;
}

void push_raw_html(HtmlWriter& w, std::string_view s) {
  w.open_pending();
  if (!w.filter) {
    w.out += s;
    return;
  }
  filter(w.out, s, w.san, false);
}

namespace {

std::string whole_drawing(std::string_view svg, bool scope) {
  std::string out;
  out.reserve(svg.size());
  State st;
  st.xml = !scope;
  filter(out, svg, st, true, scope);
  close_raw(st, out);
  close_from(st, out, 0);
  return out;
}

}  // namespace

std::string filter_drawing(std::string_view svg) { return whole_drawing(svg, true); }

std::string filter_svg_file(std::string_view svg) { return whole_drawing(svg, false); }

void open_scope(HtmlWriter& w) {
  if (!w.filter) return;
  close_raw(w.san, w.out);
  w.san.scopes.push_back(w.san.open.size());
}

void close_scope(HtmlWriter& w) {
  if (!w.filter) return;
  close_raw(w.san, w.out);
  close_from(w.san, w.out, scope_floor(w.san));
  if (!w.san.scopes.empty()) w.san.scopes.pop_back();
}

void finish(HtmlWriter& w) {
  if (!w.filter) return;
  close_raw(w.san, w.out);
  close_from(w.san, w.out, 0);
  w.san.scopes.clear();
}

std::string balanced(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  State st;
  size_t n = s.size(), i = 0, from = 0;
  auto copy_to = [&](size_t to) {
    out.append(s.data() + from, to - from);
    from = to;
  };
  auto escape_at = [&](size_t p) {
    copy_to(p);
    out += "&lt;";
    from = i = p + 1;
  };
  while (i < n) {
    size_t p = s.find('<', i);
    if (p == std::string_view::npos) break;
    i = p + 1;
    if (s.substr(p, 4) == "<!--") {
      size_t e = comment_end(s, p);
      if (e == std::string_view::npos) escape_at(p);
      else i = e;
      continue;
    }
    if (p + 1 < n && (s[p + 1] == '!' || s[p + 1] == '?' || (s[p + 1] == '/' && (p + 2 >= n || !name_start(s[p + 2]))))) {
      size_t g = s.find('>', p + 1);
      if (g == std::string_view::npos) escape_at(p);
      else i = g + 1;
      continue;
    }
    std::optional<Tag> tag = read_tag(s, p);
    if (!tag) {
      if (p + 1 < n && (name_start(s[p + 1]) || s[p + 1] == '/')) escape_at(p);
      continue;
    }
    i = tag->end;
    std::string name = norv::text::ascii_lower(s.substr(tag->name, tag->name_end - tag->name));
    if (tag->closing) {
      std::optional<size_t> k = find_open(st, name, 0);
      copy_to(p);
      if (k) {
        close_from(st, out, *k + 1);
        closed(st);
        copy_to(tag->end);
      }
      from = tag->end;
      continue;
    }
    if (name == "plaintext") {
      escape_at(p);
      continue;
    }
    bool closes_itself = tag->self_closing && foreign(st);
    if (raw_kind(name, false) != Raw::None && !closes_itself) {
      size_t e = raw_end(s, tag->end, name);
      std::optional<Tag> end = e == std::string_view::npos ? std::nullopt : read_tag(s, e);
      if (!end) {
        copy_to(n);
        out += "</" + name + ">";
        i = n;
        break;
      }
      i = end->end;
      continue;
    }
    if (!void_element(name) && !closes_itself)
      open_element(st, name, std::string(s.substr(tag->name, tag->name_end - tag->name)));
  }
  copy_to(n);
  close_from(st, out, 0);
  return out;
}

}  // namespace norv::render::sanitize
