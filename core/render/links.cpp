// Links, wiki links and element ids: hrefs come from the host when a target is a vault file,
// every link and embed is recorded, and ids are unique within one render.
#include <algorithm>
#include <iterator>
#include <string>

#include "core/design/classes.hpp"
#include "core/parse/text.hpp"
#include "core/text/hex.hpp"
#include "core/render/render.hpp"
#include "core/render/writer.hpp"

namespace norv::render {

namespace cls = design::cls;

// Leaves the tag unfinished after its class so that callers can add href, title or data-target;
// each caller must write the ">" itself.
void open_link_tag(std::string& out, std::string_view kind) {
  out += "<a class=\"";
  out += cls::link;
  if (!kind.empty()) {
    out += ' ';
    out += kind;
  }
  out += '"';
}

using markdown::Event;
using markdown::EventKind;

// Cuts at the first "#": "a#b" gives "a" and "b", and "#b" gives an empty path with "b". A bare
// trailing "#", as in "a#", counts as no anchor.
std::pair<std::string, std::optional<std::string>> split_anchor(std::string_view t) {
  size_t h = t.find('#');
  if (h == std::string_view::npos) return {std::string(t), std::nullopt};
  std::optional<std::string> anchor;
  if (h + 1 < t.size()) anchor = std::string(t.substr(h + 1));
  return {std::string(t.substr(0, h)), anchor};
}

// Splitting comes before decoding, so an encoded "%23" stays a "#" inside the path instead of
// starting an anchor. External addresses stay encoded, and a part that fails to decode is kept as
// written.
std::pair<std::string, std::optional<std::string>> split_md_anchor(std::string_view t) {
  auto parts = split_anchor(t);
  if (is_external(t)) return parts;
  if (auto p = text::percent_decode(parts.first)) parts.first = std::move(*p);
  if (parts.second)
    if (auto a = text::percent_decode(*parts.second)) parts.second = std::move(*a);
  return parts;
}

// A block anchor "^abc" becomes "#block-abc", the same "block-" prefix block_anchor gives its ids,
// so the two must change together. Any other anchor is taken as a heading and slugified.
std::string anchor_fragment(std::string_view anchor) {
  if (!anchor.empty() && anchor[0] == '^') return "#block-" + std::string(anchor.substr(1));
  return "#" + parse::slugify(anchor);
}

// Reads the link as written, brackets included. The first bar splits, so "[[a|b|c]]" gives "b|c",
// and "[[a|]]" gives an empty alias rather than none.
std::optional<std::string> wikilink_alias(std::string_view t) {
  size_t open;
  if (t.size() >= 5 && t.substr(0, 3) == "![[") open = 3;
  else if (t.size() >= 4 && t.substr(0, 2) == "[[") open = 2;
  else return std::nullopt;
  if (t.substr(t.size() - 2) != "]]") return std::nullopt;
  std::string_view inner = t.substr(open, t.size() - 2 - open);
  size_t bar = inner.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return std::string(inner.substr(bar + 1));
}

// Gathers the text between the start event at i and its matching end, however deeply nested. Line
// breaks become spaces so that words on either side don't join.
std::optional<std::string> plain_text_of(const std::vector<Event>& ev, size_t i) {
  size_t end = matching_end(ev, i);
  std::string s;
  for (size_t j = i + 1; j < end; ++j) {
    if (ev[j].kind == EventKind::Text || ev[j].kind == EventKind::Code) s += ev[j].text;
    else if (ev[j].kind == EventKind::SoftBreak || ev[j].kind == EventKind::HardBreak) s += ' ';
  }
  if (s.empty()) return std::nullopt;
  return s;
}

bool is_external(std::string_view d) { return types::is_external_target(d); }

bool is_unsafe_url(std::string_view d, bool image) {
  // Read the scheme as a browser does: leading blanks and controls go, tabs and line breaks
  // inside are ignored, letters compare without case.
  size_t i = 0;
  while (i < d.size() && static_cast<unsigned char>(d[i]) <= 0x20) ++i;
  std::string scheme;
  // The longest scheme compared below has 10 letters, so a name that reaches 16 can match none of
  // them and reading stops there.
  for (; i < d.size() && scheme.size() < 16; ++i) {
    char c = d[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') break;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (i >= d.size() || d[i] != ':') return false;
  if (scheme == "javascript" || scheme == "vbscript") return true;
  if (scheme != "data") return false;
  if (!image) return true;
  // A picture may be inline, but only in a type that cannot carry script (SVG can).
  std::string type;
  // The type runs from the colon to the first "," or ";": "data:image/PNG;base64,..." gives
  // "image/png".
  for (++i; i < d.size() && d[i] != ',' && d[i] != ';'; ++i) {
    char c = d[i];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '\f') continue;
    type += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  static constexpr std::string_view kRaster[] = {"image/png",  "image/apng", "image/jpeg", "image/jpg",
                                                 "image/pjpeg", "image/gif", "image/webp", "image/avif",
                                                 "image/bmp",  "image/x-icon", "image/vnd.microsoft.icon"};
  // Any type not listed is refused, an empty one included, as in "data:,x".
  return std::find(std::begin(kRaster), std::end(kRaster), type) == std::end(kRaster);
}

// The offset found is relative to the slice, so start is added to make it a position in w.src: a
// "^" 20 into a slice starting at 100 gives 120.
std::optional<std::pair<std::string, size_t>> block_anchor(HtmlWriter& w, size_t start, size_t end) {
  auto b = block_id_at_end(w.src.substr(start, end - start));
  if (!b) return std::nullopt;
  return std::make_pair(w.unique_id("block-" + std::string(b->first)), start + b->second);
}

// Writes only the opening tag and sets in_link; the link's text and its closing tag come later.
void write_link_open(HtmlWriter& w, std::string_view d, std::string_view title, size_t start, size_t end) {
  auto [path, anchor] = split_md_anchor(d);
  // An empty destination names no file (the index keeps no link for it): the link leads to
  // the page itself, as `href=""` does.
  if (!d.empty()) w.record_link(path, anchor, std::nullopt, types::LinkKind::Md, start, end);
  w.open_pending();
  std::string& out = w.out;
  if (d.empty()) {
    open_link_tag(out);
    out += " href=\"\"";
  } else if (is_external(d)) {
    open_link_tag(out, cls::external);
    // A script address never reaches an href; the link text still shows.
    if (!is_unsafe_url(d, false)) {
      out += " href=\"";
      push_attr_escaped(out, d);
      out += '"';
    }
  } else if (!d.empty() && d[0] == '#') {
    // An anchor within the page goes out as written; it is neither resolved nor slugified.
    open_link_tag(out);
    out += " href=\"";
    push_attr_escaped(out, d);
    out += '"';
  } else {
    auto p = resolve_target(w.host, path, types::LinkKind::Md);
    // A target the host can't find gets no href. Its data-target keeps the destination as written,
    // before decoding, and the early return leaves the title out.
    if (!p) {
      open_link_tag(out, cls::unresolved);
      out += " data-target=\"";
      push_attr_escaped(out, d);
      out += "\">";
      w.in_link = true;
      return;
    }
    std::string href = w.host.link_href(*p);
    if (anchor) href += anchor_fragment(*anchor);
    open_link_tag(out);
    out += " href=\"";
    push_attr_escaped(out, href);
    out += '"';
  }
  if (!title.empty()) {
    out += " title=\"";
    push_attr_escaped(out, title);
    out += '"';
  }
  out += '>';
  w.in_link = true;
}

// With a pipe, this stops after the opening tag and leaves in_link set, since the alias text is
// still to come. Without one, it writes the shown text and closes the link itself.
void write_wikilink(HtmlWriter& w, std::string_view dest, bool has_pipe, size_t start, size_t end) {
  std::string_view t = dest;
  // A pipe escaped as "\|" leaves its backslash at the end of the target; it must go before the
  // lookup, so that "note\" is looked up as "note".
  if (!t.empty() && t.back() == '\\') t.remove_suffix(1);
  auto [path, anchor] = split_anchor(t);
  std::optional<std::string> alias;
  if (has_pipe) alias = wikilink_alias(w.src.substr(start, end - start));
  w.record_link(path, anchor, alias, types::LinkKind::Wiki, start, end);
  w.open_pending();
  std::string& out = w.out;
  bool resolved = true;
  std::string href;
  // A target such as "#Part" has no path to look up, so its href is the fragment alone.
  if (!path.empty()) {
    auto p = resolve_target(w.host, path, types::LinkKind::Wiki);
    if (!p) {
      resolved = false;
      open_link_tag(out, cls::unresolved);
      out += " data-target=\"";
      push_attr_escaped(out, t);
      out += "\">";
      w.in_link = true;
      if (has_pipe) return;
    } else if (!p->empty()) {
      href = w.host.link_href(*p);
    }
  }
  // An unresolved link has already written its opening tag above and must not get a second one.
  if (resolved) {
    if (anchor) href += anchor_fragment(*anchor);
    open_link_tag(out);
    out += " href=\"";
    push_attr_escaped(out, href);
    out += "\" data-target=\"";
    push_attr_escaped(out, t);
    out += "\">";
    w.in_link = true;
    if (has_pipe) return;
  }
  // "note#Part" shows as "note > Part", and "#Part" as "Part".
  std::string shown;
  if (path.empty()) shown = anchor.value_or("");
  else if (anchor) shown = path + " > " + *anchor;
  else shown = path;
  // The heading's collected text takes the target as written, "note#Part", not the form with " > "
  // that the page shows.
  if (w.heading) *w.heading += t;
  push_text_escaped(out, shown);
  w.in_link = false;
  out += "</a>";
}

}  // namespace norv::render
