// A board drawn as one static SVG: groups, edges with arrowheads and labels, cards and ink.
#include "core/canvas/draw/svg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/canvas/document/ink.hpp"
#include "core/canvas/draw/freehand.hpp"
#include "core/canvas/draw/xhtml.hpp"
#include "core/canvas/layout/layout.hpp"
#include "core/design/classes.hpp"
#include "core/design/stylesheets.hpp"
#include "core/error.hpp"
#include "core/render/render.hpp"
#include "core/text/path_parts.hpp"
#include "core/text/unicode.hpp"
#include "core/types/kind.hpp"

namespace norv::canvas::svg {

namespace R = ::norv::render;
namespace cls = ::norv::design::cls;

namespace {

// SVG elements need this namespace on the root, and each HTML div inside a foreignObject needs the
// XHTML one, because an XML parser assigns no namespace by itself.
constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";
constexpr std::string_view kXhtmlNs = "http://www.w3.org/1999/xhtml";
// Hues for the preset colours 1 to 6, found at index n - 1. color_attrs clamps n to that range, so
// the clamp and the length of this list must change together.
constexpr int kHues[] = {25, 45, 80, 150, 205, 300};

// Stylesheets holds string views, so this keeps no copy of the text. Whoever calls set_stylesheets
// must keep the sheets alive for as long as documents may be produced.
Stylesheets g_sheets{design::tokens_css(), design::components_css()};

// Rectangles that only touch count as overlapping, so a shape of zero width or height inside the
// view is still drawn. A NaN coordinate makes a comparison false, and the shape is then skipped.
bool intersects(const Rect& a, const Rect& v) {
  return a.x <= v.x + v.width && v.x <= a.x + a.width && a.y <= v.y + v.height && v.y <= a.y + a.height;
}

// Grows a rectangle around everything added. The corners start as NaN, and mn and mx return the
// other operand when one is NaN, so the first rectangle sets them and later NaN coordinates are
// ignored. Adding {10, 20, 30, 40} and then {0, 50, 5, 5} gives corners (0, 20) and (40, 60),
// which rect() returns as {0, 20, 40, 40}.
struct Bounds {
  double x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;
  bool any = false;
  static double mn(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
  static double mx(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
  void add(const Rect& r) {
    any = true;
    x0 = mn(x0, r.x);
    y0 = mn(y0, r.y);
    x1 = mx(x1, r.x + r.width);
    y1 = mx(y1, r.y + r.height);
  }
  Rect rect() const {
    if (!any) return {};
    // A coordinate that was NaN in every added rectangle is still NaN here. It becomes 0 so that
    // no NaN reaches the view box arithmetic.
    auto z = [](double v) { return std::isnan(v) ? 0.0 : v; };
    return {z(x0), z(y0), z(x1) - z(x0), z(y1) - z(y0)};
  }
};

// The value is escaped but the name is written as given, so names have to come from literals in
// the code and not from the board.
void attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  R::push_attr_escaped(out, value);
  out += '"';
}
void num_attr(std::string& out, std::string_view name, double v) {
  out += ' ';
  out += name;
  out += "=\"";
  push_num(out, v);
  out += '"';
}

// An absent value writes nothing, while an empty string still writes an empty attribute. A
// stylesheet can therefore match on the attribute being present.
void data_attr(std::string& out, std::string_view name, const std::optional<std::string_view>& value) {
  if (!value) return;
  out += " data-";
  out += name;
  out += "=\"";
  R::push_attr_escaped(out, *value);
  out += '"';
}

void rect_attrs(std::string& out, const Rect& r) {
  num_attr(out, "x", r.x);
  num_attr(out, "y", r.y);
  num_attr(out, "width", r.width);
  num_attr(out, "height", r.height);
}

// Colour and extra share one style attribute, because a repeated attribute on an element is not
// well-formed XML. Callers must pass their own CSS as extra and not write a style attribute beside
// this call. Preset 9 clamps to 6 and takes hue 300, so with the extra "opacity: 0.5" the style
// reads "--norv-accent-h: 300; opacity: 0.5".
void color_attrs(std::string& out, const std::optional<Color>& c, std::string_view extra) {
  std::string style;
  if (c && c->is_preset()) {
    int n = std::get<int>(c->v);
    out += " data-color=\"preset\" data-norv-accent=\"\"";
    style = "--norv-accent-h: " + std::to_string(kHues[std::clamp(n, 1, 6) - 1]);
  } else if (c) {
    out += " data-color=\"hex\"";
    style = "--canvas-color: " + std::get<std::string>(c->v);
  }
  if (!extra.empty()) {
    if (!style.empty()) style += "; ";
    style += extra;
  }
  if (!style.empty()) attr(out, "style", style);
}

const std::string* str_member(const CJson& obj, std::string_view key) {
  const CJson* v = obj.get(key);
  return v ? v->as_str() : nullptr;
}
// Folds a missing key and an empty string into null, so callers need a single test before drawing
// a label, background or file.
const std::string* nonempty(const CJson& obj, std::string_view key) {
  const std::string* s = str_member(obj, key);
  return s && !s->empty() ? s : nullptr;
}

// A zIndex that is missing, not a number or not readable as one counts as 0. Such nodes sort above
// negative values and below positive ones.
double z_key(const NodeView& n) {
  const CJson* z = n.obj->get("zIndex");
  if (!z || !z->is_number()) return 0;
  return number_text_f64(z->text).value_or(0);
}

// Later in this order means painted later, hence on top. Equal keys fall back to the node index,
// so two nodes never compare as equal unless their indices are, and the output stays the same from
// run to run.
bool z_order(const NodeView* a, const NodeView* b) {
  double ka = z_key(*a), kb = z_key(*b);
  if (layout::total_less(ka, kb)) return true;
  if (layout::total_less(kb, ka)) return false;
  return a->index < b->index;
}

// Escapes text for the inside of a double-quoted CSS string. This is only the CSS layer: the
// caller passes the finished declaration to attr, which adds the escaping for markup on top.
void css_string(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t n = text::decode_utf8(s, i, cp);
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
      out += '\\';
      out.append(buf, r.ptr);
      // The space ends the hexadecimal escape. Without it a newline followed by the letter b would
      // be written \ab and read back as one other character; with it the result is "\a b".
      out += ' ';
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
}

// A background only ever names a vault file: remote URLs and paths that climb out are dropped.
std::optional<std::string> background_url(const R::RenderHost& host, std::string_view value) {
  // Backslashes are refused outright because the loop below splits on "/" alone and would not see
  // a ".." set off by the other separator.
  if (R::is_external(value) || value.starts_with("/") || value.find('\\') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  // Segments are compared whole, so "a/../b" is refused at its second segment while "a..b" passes.
  // With "<=" an empty segment after a final "/" is visited too, and the loop ends because start
  // moves to one past the length.
  while (start <= value.size()) {
    size_t end = value.find('/', start);
    if (end == std::string_view::npos) end = value.size();
    if (value.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  auto resolved = R::resolve_target(host, value, types::LinkKind::Embed);
  if (!resolved) return std::nullopt;
  return host.asset_url(*resolved);
}

// Appends the markup for the items of one board to out. It holds references and so must not
// outlive the draw call that made it. A nested board gets a Drawer and output string of its own
// through draw, but shares state, which is how the embed stack and the embed count span all
// levels.
struct Drawer {
  const R::RenderHost& host;
  R::EmbedState& state;
  bool xml;
  std::string& out;

  // Completes a start tag that is still open: the caller must have written the card's div without
  // its ">". The closing div is left to card. The same holds for each other way out of file_card.
  void missing(std::string_view message, std::string_view detail) {
    out += " data-missing=\"\"><span";
    attr(out, "class", cls::canvas_notice);
    out += '>';
    R::push_text_escaped(out, message);
    out += ": ";
    R::push_text_escaped(out, detail);
    out += "</span>";
  }

  void card_title(const std::string& path) {
    out += "<a";
    attr(out, "class", cls::canvas_card_title);
    attr(out, "href", host.link_href(path));
    out += '>';
    R::push_text_escaped(out, board_name(path));
    out += "</a>";
  }

  // Paints background first, then frame, then label, since SVG has no stacking order other than
  // document order. A background that background_url refuses leaves just the frame and the label.
  void group(const NodeView& n) {
    out += "<g";
    attr(out, "class", cls::canvas_group);
    data_attr(out, "id", n.id);
    color_attrs(out, n.color(), "");
    out += '>';
    if (const std::string* bg = nonempty(*n.obj, "background")) {
      if (auto url = background_url(host, *bg)) {
        std::string_view style = n.background_style();
        // An SVG image element cannot tile, so the repeating style goes through a CSS background
        // on an HTML div. The other styles use a plain image element.
        if (style == "repeat") {
          out += "<foreignObject";
          rect_attrs(out, n.rect);
          out += "><div";
          attr(out, "xmlns", kXhtmlNs);
          attr(out, "class", cls::canvas_group_image);
          out += " data-style=\"repeat\"";
          std::string css = "background-image: url(\"";
          css_string(css, *url);
          css += "\")";
          attr(out, "style", css);
          out += "></div></foreignObject>";
        } else {
          out += "<image";
          attr(out, "class", cls::canvas_group_image);
          attr(out, "href", *url);
          rect_attrs(out, n.rect);
          // "ratio" shows the whole image and may leave bands free; every other style fills the
          // frame and cuts off what sticks out.
          attr(out, "preserveAspectRatio", style == "ratio" ? "xMidYMid meet" : "xMidYMid slice");
          out += "/>";
        }
      }
    }
    out += "<rect";
    rect_attrs(out, n.rect);
    out += "/>";
    if (const std::string* label = nonempty(*n.obj, "label")) {
      out += "<text";
      attr(out, "class", cls::canvas_group_label);
      num_attr(out, "x", n.rect.x);
      // The baseline sits 10 units above the frame, outside the node's own rectangle. The margin
      // of 40 that draw adds around the content leaves room for it.
      num_attr(out, "y", n.rect.y - 10);
      out += '>';
      R::push_text_escaped(out, *label);
      out += "</text>";
    }
    out += "</g>";
  }

  void edge(const EdgeView& e, const geometry::EdgeGeometry& g) {
    out += "<g";
    attr(out, "class", cls::canvas_edge);
    data_attr(out, "id", e.id);
    auto path = model::style_attr(*e.obj, "path");
    if (path) data_attr(out, "path", std::string_view(*path));
    color_attrs(out, e.color(), "");
    out += "><path";
    attr(out, "class", cls::canvas_edge_line);
    attr(out, "d", g.path);
    out += "/>";
    // The arrowheads are optional, and each one says for itself whether it is filled. They follow
    // the line in the markup so that they cover its ends.
    for (const auto* head : {&g.start_arrow, &g.end_arrow}) {
      if (!*head) continue;
      out += "<path";
      attr(out, "class", cls::canvas_edge_arrow);
      attr(out, "data-fill", (*head)->filled ? "true" : "false");
      attr(out, "d", (*head)->path);
      out += "/>";
    }
    if (const std::string* label = nonempty(*e.obj, "label")) {
      out += "<foreignObject";
      // A foreignObject needs a fixed size, so the label gets a slot of 320 by 60 centred on its
      // anchor point. An anchor at (200, 100) gives x 40 and y 70.
      rect_attrs(out, {g.label.x - 160, g.label.y - 30, 320, 60});
      out += "><div";
      attr(out, "xmlns", kXhtmlNs);
      attr(out, "class", cls::canvas_label_slot);
      out += "><div";
      attr(out, "class", cls::canvas_edge_label);
      out += '>';
      R::push_text_escaped(out, *label);
      out += "</div></div></foreignObject>";
    }
    out += "</g>";
  }

  // The div's start tag stays open after the shared attributes, because file_card still has to add
  // its own. Each branch must therefore write the ">" before any content, and only the closing
  // tags are common again.
  void card(const NodeView& n) {
    out += "<foreignObject";
    rect_attrs(out, n.rect);
    out += "><div";
    attr(out, "xmlns", kXhtmlNs);
    attr(out, "class", cls::canvas_card);
    data_attr(out, "id", n.id);
    std::string_view kind = n.kind == NodeKind::Text ? "text" : n.kind == NodeKind::File ? "file" : "link";
    attr(out, "data-kind", kind);
    // The first name is the key in the board's style data, the second the data attribute it
    // becomes; they differ for textAlign alone. A style that is not set writes no attribute.
    for (auto [key, name] : {std::pair{"shape", "shape"}, {"border", "border"}, {"textAlign", "align"}}) {
      auto v = model::style_attr(*n.obj, key);
      if (v) data_attr(out, name, std::string_view(*v));
    }
    color_attrs(out, n.color(), "");
    if (n.kind == NodeKind::Text) {
      out += "><div";
      attr(out, "class", cls::note);
      out += '>';
      const std::string* t = str_member(*n.obj, "text");
      // The depth is raised on a copy, so the next card on this board starts again from the
      // board's own depth.
      R::RenderHost inner = host;
      ++inner.depth;
      // A text card whose text is missing is rendered as an empty note, not as a notice.
      std::string html = R::render_markdown_body(t ? std::string_view(*t) : std::string_view(), inner, state);
      xhtml::to_xhtml(out, html, xml);
      out += "</div>";
    } else if (n.kind == NodeKind::File) {
      file_card(n);
    } else {
      link_card(n);
    }
    out += "</div></foreignObject>";
  }

  // Checks run from cheap to costly, and nothing is written before the outcome is known, because
  // each outcome finishes the card's open start tag in its own way. The file is read only after
  // the cycle, depth and budget checks have passed.
  void file_card(const NodeView& n) {
    const std::string* file = nonempty(*n.obj, "file");
    if (!file) return missing("Missing", "");
    auto resolved = R::resolve_target(host, *file, types::LinkKind::Embed);
    if (!resolved) return missing("Missing", *file);
    const std::string& p = *resolved;
    std::optional<std::string> sub;
    if (const std::string* s = nonempty(*n.obj, "subpath")) {
      std::string_view v = *s;
      // The subpath may come with or without its "#". A lone "#" leaves sub unset, which stands
      // for the whole file.
      if (v.starts_with("#")) v.remove_prefix(1);
      if (!v.empty()) sub = std::string(v);
    }
    types::Kind kind = types::kind_from_path(p);
    std::string ext;
    // Lower case lets "PNG" match the list below. A path without a dot leaves ext empty, and a dot
    // in a folder name yields something like "b/c"; neither matches an image type.
    if (size_t dot = p.rfind('.'); dot != std::string::npos) ext = text::ascii_lower(std::string_view(p).substr(dot + 1));
    if (kind == types::Kind::Asset) {
      static constexpr std::string_view kImages[] = {"png", "jpg", "jpeg", "gif", "svg", "bmp", "webp", "avif"};
      if (std::find(std::begin(kImages), std::end(kImages), ext) != std::end(kImages)) {
        out += " data-file=\"image\"><img";
        attr(out, "class", cls::canvas_image);
        attr(out, "src", host.asset_url(p));
        attr(out, "alt", text::last_segment(p));
        out += " loading=\"lazy\" decoding=\"async\"/>";
        return;
      }
    }
    if (kind != types::Kind::Md && kind != types::Kind::Html && kind != types::Kind::Canvas) {
      out += " data-file=\"other\"><span";
      attr(out, "class", cls::canvas_file_chip);
      out += '>';
      R::push_text_escaped(out, text::last_segment(p));
      out += "</span>";
      return;
    }
    // draw keeps a board's path on this stack while its cards are drawn, so a board that embeds
    // itself, directly or by way of others, is caught here and does not recurse without end.
    if (std::find(state.stack.begin(), state.stack.end(), p) != state.stack.end()) return missing("cyclic embed", p);
    // A host at depth 5 may still embed; its content runs at depth 6, where the next embed gets
    // the notice.
    if (host.depth > 5) return missing("embed nested too deeply", p);
    // Boards of boards multiply their cards; one render draws a bounded number of embeds.
    if (state.rendered >= R::kEmbedBudget) return missing("too many embeds in one render", p);
    R::SharedText text = R::read_cached(host, p, state);
    if (!text) return missing("Missing", p);
    R::RenderHost inner = host;
    ++inner.depth;
    if (kind == types::Kind::Canvas) {
      CJson inner_board;
      try {
        // Parsing happens before any markup is written, so on failure the start tag is still open
        // and missing can complete it.
        inner_board = json::parse(*text);
      } catch (const Error&) {
        return missing("canvas does not parse", p);
      }
      // Counted before the inner board is drawn, so that the cards inside it already see this
      // embed in the budget.
      ++state.rendered;
      out += " data-file=\"canvas\"";
      // Only the JSON value true marks a portal; a string or a number in that field does not.
      if (auto portal = n.field("portal"); portal && *portal && (*portal)->is_bool() && (*portal)->b)
        out += " data-portal=\"\"";
      out += '>';
      card_title(p);
      // The nested board is a complete svg element of its own. The subpath serves as its anchor
      // and so picks the part of the board that its view box shows.
      out += draw(inner_board, p, inner, sub, state, xml);
      return;
    }
    auto section = R::embed_section(*text, sub);
    if (!section) return missing("embed anchor not found", p);
    ++state.rendered;
    out += " data-file=\"note\">";
    card_title(p);
    out += "<div";
    attr(out, "class", cls::note);
    out += '>';
    xhtml::to_xhtml(out, R::render_embedded_file(p, *section, inner, state), xml);
    out += "</div>";
  }

  // A link adds no attributes to the card, so the start tag is closed at once. The same two labels
  // are written whether the url becomes an anchor or a plain span.
  void link_card(const NodeView& n) {
    out += '>';
    const std::string* u = str_member(*n.obj, "url");
    std::string_view url = u ? std::string_view(*u) : std::string_view();
    size_t colon = url.find(':');
    bool follow = false;
    // Only these three schemes become a real link, compared in lower case. Any other url,
    // including one without a colon, is shown as text that cannot be followed.
    if (colon != std::string_view::npos) {
      std::string scheme = text::ascii_lower(url.substr(0, colon));
      follow = scheme == "http" || scheme == "https" || scheme == "mailto";
    }
    std::string_view host_label = url;
    if (size_t sep = url.find("://"); sep != std::string_view::npos) host_label = url.substr(sep + 3);
    host_label = host_label.substr(0, std::min(host_label.find_first_of("#/?"), host_label.size()));
    if (size_t at = host_label.rfind('@'); at != std::string_view::npos) host_label = host_label.substr(at + 1);
    if (follow) {
      out += "<a";
      attr(out, "class", cls::canvas_link);
      attr(out, "href", url);
      out += " rel=\"noopener\">";
    } else {
      out += "<span";
      attr(out, "class", cls::canvas_link);
      out += '>';
    }
    out += "<span";
    attr(out, "class", cls::canvas_link_host);
    out += '>';
    R::push_text_escaped(out, host_label);
    out += "</span><span";
    attr(out, "class", cls::canvas_link_url);
    out += '>';
    R::push_text_escaped(out, url);
    out += "</span>";
    out += follow ? "</a>" : "</span>";
  }

  // The path data is relative to the stroke's offset, so the transform moves it into place.
  // StrokePath::bounds already includes that offset and must not be shifted again.
  void stroke(const StrokePath& s) {
    out += "<path";
    attr(out, "class", cls::canvas_stroke);
    attr(out, "data-tool", s.highlighter ? "highlighter" : "pen");
    attr(out, "data-id", s.id);
    std::string extra;
    if (s.opacity) {
      extra = "opacity: ";
      double o = *s.opacity;
      // Opacity is held between 0 and 1, so 1.7 becomes 1. NaN skips the clamp and is written as 0
      // by push_num.
      if (!std::isnan(o)) o = std::clamp(o, 0.0, 1.0);
      push_num(extra, o);
    }
    color_attrs(out, s.color, extra);
    out += " transform=\"translate(";
    push_num(out, s.x);
    out += ' ';
    push_num(out, s.y);
    out += ")\"";
    attr(out, "d", s.d);
    out += "/>";
  }
};

// Characters XML 1.0 does not allow.
std::string xml_chars_only(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t n = text::decode_utf8(s, i, cp);
    bool ok = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
              cp >= 0x10000;
    // The decoder reports a bad byte as U+FFFD with length 1, whereas a real U+FFFD takes three
    // bytes. Writing the character's own bytes keeps the output valid UTF-8.
    if (cp == 0xFFFD && n == 1) out += "\xEF\xBF\xBD";  // a byte that is not UTF-8
    else if (ok) out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// The sequence "]]>" would end the CDATA section early, so it is split over two sections. The text
// "a]]>b" becomes "a]]]]><![CDATA[>b": the first section ends with "]]" and the second begins with
// ">", and a parser joins them to the original.
void cdata_safe(std::string& out, std::string_view css) {
  size_t start = 0;
  while (true) {
    size_t k = css.find("]]>", start);
    if (k == std::string_view::npos) break;
    out.append(css.substr(start, k - start));
    out += "]]]]><![CDATA[>";
    start = k + 3;
  }
  out.append(css.substr(start));
}

}  // namespace

// Adding 1 to the floor when the remainder is at least one half rounds ties upward for both signs:
// 0.125 becomes 0.13 and -0.125 becomes -0.12. A value so large that the multiplication overflows
// is no longer finite and is written as 0.
void push_num(std::string& out, double v) {
  double x = v * 100;
  double f = std::floor(x);
  if (x - f >= 0.5) f += 1;
  double r = f / 100;
  // The comparison with 0 also holds for negative zero, which would otherwise be written as "-0".
  if (!std::isfinite(r) || r == 0) {
    out += '0';
    return;
  }
  // Fixed notation never switches to an exponent, so a large double can need more than 300 digits.
  // The buffer has room for these.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

std::string board_name(std::string_view path) {
  std::string seg(text::last_segment(path));
  size_t dot = seg.rfind('.');
  if (dot == std::string::npos || dot == 0) return seg;
  return seg.substr(0, dot);
}

// Edges lacking a usable end are left out, so places in the result do not match places in
// view.edges. The stored index leads back to the edge.
std::vector<std::pair<size_t, geometry::EdgeGeometry>> edge_paths(const CanvasView& view) {
  std::vector<std::pair<size_t, geometry::EdgeGeometry>> out;
  // Each id names its first node, looked up once per end rather than by a walk of every node.
  std::unordered_map<std::string_view, const NodeView*> by_id;
  by_id.reserve(view.nodes.size());
  // The map points into view.nodes, which stays unchanged while the map lives. try_emplace keeps
  // the first entry for a repeated id.
  for (const auto& n : view.nodes) by_id.try_emplace(n.id, &n);
  auto find = [&](std::string_view id) -> const NodeView* {
    auto it = by_id.find(id);
    if (it == by_id.end()) return nullptr;
    // A first node of kind Other makes the lookup fail, even when a later node with the same id
    // could be drawn.
    return it->second->kind == NodeKind::Other ? nullptr : it->second;
  };
  for (size_t i = 0; i < view.edges.size(); ++i) {
    const EdgeView& e = view.edges[i];
    const NodeView* a = find(e.from);
    const NodeView* b = find(e.to);
    if (!a || !b) continue;
    out.emplace_back(i, geometry::edge_geometry(e, a->rect, b->rect));
  }
  return out;
}

// Points are decoded, smoothed and turned into a closed outline here, so the drawing needs only a
// filled path. A stroke that does not decode is skipped, and the others are unaffected.
std::vector<StrokePath> stroke_path(const CanvasView& view) {
  std::vector<StrokePath> out;
  for (const StrokeView& s : view.strokes) {
    std::vector<ink::Point> pts;
    try {
      pts = ink::decode_points(s.points, s.pen);
    } catch (const Error&) {
      continue;
    }
    freehand::OutlineOptions o;
    // Highlighter strokes are four times as wide, so size 3 gives 12, and have no pressure effect.
    // Pressure by speed is switched on only for strokes that are neither pen nor highlighter.
    o.size = s.highlighter ? s.size * 4 : s.size;
    o.pressure_effect = s.highlighter ? 0 : s.pen ? 0.6 : 0.5;
    o.speed_pressure = !s.highlighter && !s.pen;
    o.spacing = 0.5;
    o.lag = 0.5;
    std::vector<freehand::InputPoint> in;
    in.reserve(pts.size());
    for (const auto& p : pts) in.push_back({p.x, p.y, p.pressure});
    auto outline = freehand::get_stroke_outline_points(freehand::get_stroke_points(in, o), o);
    StrokePath r;
    r.id = std::string(s.id);
    r.highlighter = s.highlighter;
    r.color = s.color;
    r.opacity = s.opacity;
    r.x = s.x;
    r.y = s.y;
    r.d = freehand::svg_path(outline);
    Bounds b;
    for (const auto& q : outline) b.add({q.x, q.y, 0, 0});
    Rect br = b.rect();
    // The outline is relative to the stroke, so the offset is added here. Outline corners (-2, -2)
    // and (8, 3) with offset (100, 50) give {98, 48, 10, 5}.
    r.bounds = {s.x + br.x, s.y + br.y, br.width, br.height};
    out.push_back(std::move(r));
  }
  return out;
}

// Computes all geometry first, since the view box has to be written before any content and depends
// on every item. An anchor narrows the view box, and items outside it are then left out. For
// embedded boards this function and Drawer::file_card call each other, with the shared state
// bounding the recursion.
std::string draw(const CJson& board, const std::string& path, const R::RenderHost& host,
                 const std::optional<std::string>& anchor, R::EmbedState& state, bool xml) {
  CanvasView view(board);
  auto edges = edge_paths(view);
  auto strokes = stroke_path(view);
  Bounds b;
  for (const auto& n : view.nodes)
    if (n.kind != NodeKind::Other) b.add(n.rect);
  for (const auto& [i, g] : edges) b.add(g.bounds);
  for (const auto& s : strokes) b.add(s.bounds);
  Rect bounds = b.rect();
  // An anchor that names no drawable node is ignored, and the whole board stays in view.
  if (anchor) {
    std::string_view want = *anchor;
    if (want.starts_with("#")) want.remove_prefix(1);
    const NodeView* target = nullptr;
    for (const auto& n : view.nodes)
      if (n.id == want) {
        target = &n;
        break;
      }
    if (target && target->kind != NodeKind::Other) {
      const Rect& t = target->rect;
      const NodeView* focus = nullptr;
      // Looks for the smallest group that wholly contains the target, so the reader sees it in
      // context; without one the target itself fills the view. A target inside groups of 300 by
      // 200 and 800 by 600 selects the first, with area 60000 against 480000. Equal areas keep the
      // earlier group.
      for (const auto& g : view.nodes) {
        if (g.kind != NodeKind::Group || g.id == target->id) continue;
        const Rect& r = g.rect;
        if (!(r.x <= t.x && r.y <= t.y && r.x + r.width >= t.x + t.width && r.y + r.height >= t.y + t.height)) continue;
        if (!focus || layout::total_less(r.width * r.height, focus->rect.width * focus->rect.height)) focus = &g;
      }
      bounds = focus ? focus->rect : t;
    }
  }
  // A margin of 40 on each side: bounds {0, 0, 200, 100} become {-40, -40, 280, 180}.
  const Rect vb{bounds.x - 40, bounds.y - 40, bounds.width + 80, bounds.height + 80};

  std::string out;
  out += "<svg";
  attr(out, "class", cls::canvas_static);
  attr(out, "xmlns", kSvgNs);
  out += " viewBox=\"";
  push_num(out, vb.x);
  out += ' ';
  push_num(out, vb.y);
  out += ' ';
  push_num(out, vb.width);
  out += ' ';
  push_num(out, vb.height);
  out += '"';
  num_attr(out, "width", vb.width);
  num_attr(out, "height", vb.height);
  out += " role=\"img\"";
  attr(out, "aria-label", board_name(path));
  out += '>';
  // Must come before the cards are drawn, as file_card looks here for cycles, and is matched by
  // the pop at the end.
  state.stack.push_back(path);

  Drawer d{host, state, xml, out};
  // Groups go below the edges and cards above them, whatever their zIndex; that key orders items
  // only within each of the two lists.
  std::vector<const NodeView*> groups, cards;
  for (const auto& n : view.nodes) {
    if (n.kind == NodeKind::Other || !intersects(n.rect, vb)) continue;
    (n.kind == NodeKind::Group ? groups : cards).push_back(&n);
  }
  std::stable_sort(groups.begin(), groups.end(), z_order);
  std::stable_sort(cards.begin(), cards.end(), z_order);
  for (const NodeView* g : groups) d.group(*g);
  for (const auto& [i, g] : edges)
    if (intersects(g.bounds, vb)) d.edge(view.edges[i], g);
  for (const NodeView* c : cards) d.card(*c);
  // Ink lies on top of the cards. Highlighter strokes come first so that they never cover pen
  // strokes, and each pass keeps the stored order.
  for (bool highlighter : {true, false})
    for (const auto& s : strokes)
      if (s.highlighter == highlighter && intersects(s.bounds, vb)) d.stroke(s);

  state.stack.pop_back();
  out += "</svg>";
  return out;
}

std::string to_svg_document(const CJson& board, const std::string& path, const R::RenderHost& host) {
  // A fresh state for each document, so the embed stack and budget start over and nothing carries
  // over from an earlier render.
  R::EmbedState state;
  std::string svg = xml_chars_only(draw(board, path, host, std::nullopt, state, true));
  Stylesheets css = stylesheets();
  std::string out;
  out.reserve(svg.size() + css.tokens.size() + css.components.size() + 128);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The style element goes right after the root's start tag, taken to end at the first ">".
  // Attributes written on the root in draw must therefore not contain a raw ">".
  size_t gt = svg.find('>');
  out.append(svg, 0, gt + 1);
  // Inside CDATA the sheets need no XML escaping for characters such as "&" or "<"; only the
  // section's own end marker has to be split.
  out += "<style><![CDATA[\n";
  cdata_safe(out, css.tokens);
  out += '\n';
  cdata_safe(out, css.components);
  out += "\n]]></style>";
  out.append(svg, gt + 1);
  out += '\n';
  return out;
}

std::string to_html(const CJson& board, const std::string& path, const R::RenderHost& host,
                    const std::optional<std::string>& anchor, bool document) {
  R::EmbedState state;
  // With xml false the card HTML is inserted as rendered, because an HTML parser will read it and
  // accepts what XML would reject.
  std::string svg = draw(board, path, host, anchor, state, false);
  if (!document) return svg;
  Stylesheets css = stylesheets();
  std::string out;
  out.reserve(svg.size() + css.tokens.size() + css.components.size() + 256);
  out += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  R::push_text_escaped(out, board_name(path));
  out += "</title>\n<style>\n";
  out += css.tokens;
  out += '\n';
  out += css.components;
  out += "\n</style>\n</head>\n<body>\n";
  out += svg;
  out += "\n</body>\n</html>\n";
  return out;
}

void set_stylesheets(Stylesheets s) { g_sheets = s; }
Stylesheets stylesheets() { return g_sheets; }

}  // namespace norv::canvas::svg
