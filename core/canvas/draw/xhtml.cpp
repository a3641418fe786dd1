// Card HTML made well-formed XHTML for a foreignObject, with scripts and handlers dropped.
#include "core/canvas/draw/xhtml.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/parse/html.hpp"
#include "core/render/sanitize.hpp"
#include "core/text/unicode.hpp"

namespace norv::canvas::xhtml {

namespace {

// The values index kNsUri, so both must keep the same order.
enum class Ns : uint8_t { Html = 0, Svg = 1, MathMl = 2 };

constexpr std::string_view kNsUri[] = {"http://www.w3.org/1999/xhtml", "http://www.w3.org/2000/svg",
                                       "http://www.w3.org/1998/Math/MathML"};
constexpr std::string_view kXlinkUri = "http://www.w3.org/1999/xlink";

// A lower-case name and how it is written, held in place: a table of pointers would be
// relocated when every process starts.
struct Rename {
  // Both arrays include the terminating zero, so a name may have up to 23 characters; a longer
  // literal does not compile.
  char from[24];
  char to[24];
};

// An element that has been written but not yet closed. The two names differ for SVG elements in
// mixed case: the stack is searched for "clippath", while the end tag must read "clipPath" to
// match its start tag.
struct Open {
  std::string name;     // as the tokenizer gave it, lower case
  std::string written;  // as written into the output
  Ns ns = Ns::Html;
};

template <size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The longer lists hold their names in place: a table of pointers would be relocated when every
// process starts.
template <size_t N, size_t M>
bool in(const char (&list)[N][M], std::string_view name) {
  // M counts the terminating zero, so a shorter name keeps both the comparison and the index
  // l[name.size()] inside the row. The test for that zero makes the match exact: "b" does not
  // match "br".
  if (name.empty() || name.size() >= M) return false;
  return std::any_of(std::begin(list), std::end(list), [&](const char* l) {
    return std::memcmp(l, name.data(), name.size()) == 0 && l[name.size()] == '\0';
  });
}

// HTML elements that cannot have content. They are written with "/>" and never go on the stack, so
// nothing waits for their end tag.
constexpr char kVoid[][10] = {"area",  "base",   "basefont", "bgsound", "br",   "col",
                                                    "embed", "frame",  "hr",       "img",     "input", "keygen",
                                                    "link",  "meta",   "param",    "source",  "track", "wbr"};
// HTML tags that cannot stand inside SVG or MathML. Meeting one there closes the foreign elements
// until HTML is allowed again. "font" does this only with certain attributes, so start_tag handles
// it separately.
constexpr char kBreakout[][12] = {
    "b",  "big", "blockquote", "body", "br", "center", "code", "dd",   "div",  "dl",     "dt",
    "em", "embed", "h1", "h2",  "h3",     "h4",   "h5",    "h6",   "head", "hr",     "i",
    "img", "li",  "listing", "menu", "meta", "nobr", "ol", "p",  "pre",  "ruby",   "s",
    "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u", "ul", "var"};
// Start tags that end an open paragraph, because HTML does not let these stand inside a p.
constexpr char kCloseP[][12] = {
    "address", "article", "aside",   "blockquote", "center", "details", "dialog", "dir",     "div",
    "dl",      "fieldset", "figcaption", "figure", "footer", "form",    "h1",     "h2",      "h3",
    "h4",      "h5",      "h6",      "header",     "hgroup", "hr",      "li",     "dd",      "dt",
    "listing", "main",    "menu",    "nav",        "ol",     "p",       "plaintext", "pre",  "search",
    "section", "summary", "table",   "ul",         "xmp"};
// These play two parts in end_tag: their own end tags search only within a scope, and an open one
// of them stops the search started by any other end tag.
constexpr char kSpecial[][12] = {
    "address", "applet",   "area",     "article",  "aside",    "base",     "basefont", "bgsound", "blockquote",
    "body",    "br",       "button",   "caption",  "center",   "col",      "colgroup", "dd",      "details",
    "dir",     "div",      "dl",       "dt",       "embed",    "fieldset", "figcaption", "figure", "footer",
    "form",    "frame",    "frameset", "h1",       "h2",       "h3",       "h4",       "h5",      "h6",
    "head",    "header",   "hgroup",   "hr",       "html",     "iframe",   "img",      "input",   "keygen",
    "li",      "link",     "listing",  "main",     "marquee",  "menu",     "meta",     "nav",     "noembed",
    "noframes", "noscript", "object",  "ol",       "p",        "param",    "plaintext", "pre",    "script",
    "search",  "section",  "select",   "source",   "style",    "summary",  "table",    "tbody",   "td",
    "template", "textarea", "tfoot",   "th",       "thead",    "title",    "tr",       "track",   "ul",
    "wbr",     "xmp"};
// Elements that a search for an open element does not look past. This keeps a tag inside a table
// cell, for instance, from closing a paragraph outside the table.
constexpr std::array<std::string_view, 9> kDefaultScope = {"applet", "caption", "html",   "table",   "td",
                                                           "th",     "marquee", "object", "template"};
// Elements that carry or load active content: a standalone SVG must never run them.
constexpr std::array<std::string_view, 9> kActive = {"script", "style",  "iframe", "object", "embed",
                                                     "frame",  "frameset", "applet", "noscript"};

// Names reach the cleaner in lower case, which is enough for HTML, but XML compares case. Without
// the mixed-case spelling a viewer would not recognise these SVG elements.
constexpr Rename kSvgElements[] = {
    {"altglyph", "altGlyph"}, {"altglyphdef", "altGlyphDef"}, {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"}, {"animatemotion", "animateMotion"}, {"animatetransform", "animateTransform"},
    {"clippath", "clipPath"}, {"feblend", "feBlend"}, {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"}, {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"}, {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"}, {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"}, {"feflood", "feFlood"}, {"fefunca", "feFuncA"}, {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"}, {"fefuncr", "feFuncR"}, {"fegaussianblur", "feGaussianBlur"}, {"feimage", "feImage"},
    {"femerge", "feMerge"}, {"femergenode", "feMergeNode"}, {"femorphology", "feMorphology"},
    {"feoffset", "feOffset"}, {"fepointlight", "fePointLight"}, {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"}, {"fetile", "feTile"}, {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"}, {"glyphref", "glyphRef"}, {"lineargradient", "linearGradient"},
    {"radialgradient", "radialGradient"}, {"textpath", "textPath"}};

// The same restoration for attributes, applied only on elements in the SVG namespace.
constexpr Rename kSvgAttrs[] = {
    {"attributename", "attributeName"}, {"attributetype", "attributeType"}, {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"}, {"calcmode", "calcMode"}, {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"}, {"edgemode", "edgeMode"}, {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"}, {"gradienttransform", "gradientTransform"}, {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"}, {"kernelunitlength", "kernelUnitLength"}, {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"}, {"keytimes", "keyTimes"}, {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"}, {"markerheight", "markerHeight"}, {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"}, {"maskcontentunits", "maskContentUnits"}, {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"}, {"pathlength", "pathLength"}, {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"}, {"patternunits", "patternUnits"}, {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"}, {"pointsatz", "pointsAtZ"}, {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"}, {"primitiveunits", "primitiveUnits"}, {"refx", "refX"},
    {"refy", "refY"}, {"repeatcount", "repeatCount"}, {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"}, {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"}, {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"}, {"startoffset", "startOffset"}, {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"}, {"surfacescale", "surfaceScale"}, {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"}, {"targetx", "targetX"}, {"targety", "targetY"}, {"textlength", "textLength"},
    {"viewbox", "viewBox"}, {"viewtarget", "viewTarget"}, {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"}, {"zoomandpan", "zoomAndPan"}};

// No match means that the name is already written correctly in lower case, so callers keep the one
// they have.
template <size_t N>
std::optional<std::string_view> lookup(const Rename (&table)[N], std::string_view key) {
  for (const Rename& r : table)
    if (std::string_view(r.from) == key) return std::string_view(r.to);
  return std::nullopt;
}

bool is_ascii_alpha(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The characters beyond ASCII that XML 1.0 lets begin a name, and those it adds inside one.
// Some letters and digits (U+00AA, U+00B2, ...) are neither; a name holding one is not XML.
bool xml_name_start(uint32_t c) {
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool xml_name_char(uint32_t c) {
  return xml_name_start(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A colon is refused here, so prefixed names have to go through prefixed_name_ok. "data-x1"
// passes, while "1a" fails because a digit may not come first.
bool is_name(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    uint32_t cp;
    i += text::decode_utf8(s, i, cp);
    bool ok;
    // Letters beyond ASCII must pass both tests: the Unicode one for being a letter and the XML
    // one for being allowed at this place in a name.
    if (first) ok = is_ascii_alpha(cp) || cp == '_' || (cp > 0xA9 && text::is_alphabetic(cp) && xml_name_start(cp));
    else
      ok = is_ascii_alpha(cp) || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.' || cp == '_' ||
           (((cp > 0xA9 && text::is_alphabetic(cp)) || (cp > 0xB1 && text::is_numeric(cp))) && xml_name_char(cp));
    if (!ok) return false;
    first = false;
  }
  return true;
}

// Writes decoded text as XML. In attributes tabs and newlines become character references, because
// a parser would turn raw ones into spaces. A carriage return is a reference in both modes, since
// a raw one would be read as a newline.
void escape(std::string& out, std::string_view s, bool attr) {
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t n = text::decode_utf8(s, i, cp);
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      case '"': out += attr ? "&quot;" : "\""; break;
      case '\t': out += attr ? "&#9;" : "\t"; break;
      case '\n': out += attr ? "&#10;" : "\n"; break;
      default:
        // XML 1.0 cannot carry these characters even as references, so they are dropped.
        if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) break;
        // A malformed byte also decodes to U+FFFD. Writing the character itself, and not the
        // source bytes, keeps the output valid UTF-8.
        if (cp == 0xFFFD) out += "\xEF\xBF\xBD";
        else out.append(s.substr(i, n));
    }
    i += n;
  }
}

// An attribute name the output can carry: a plain name, or one in the xml namespace (bound in
// every document) or the xlink one (declared only on the SVG elements that open an island, so
// only SVG elements may use it). The part after the prefix must be a name of its own.
bool prefixed_name_ok(std::string_view name, Ns ns) {
  if (name.starts_with("xml:")) return is_name(name.substr(4));
  if (name.starts_with("xlink:")) return ns == Ns::Svg && is_name(name.substr(6));
  return is_name(name);
}

// A value that would run script when followed or loaded.
bool is_script_url(std::string_view v) {
  std::string squeezed;
  for (char c : v) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20) continue;  // browsers skip white space and controls inside a scheme
    squeezed += static_cast<char>(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
    // Eleven characters are the length of "javascript:", the longer of the two prefixes, so the
    // rest of a long value need not be read. A value such as "Java Script:x" is squeezed to
    // "javascript:" and matches.
    if (squeezed.size() >= 11) break;
  }
  return squeezed.starts_with("javascript:") || squeezed.starts_with("vbscript:");
}

struct Token {
  enum Kind { Start, End, Text } kind;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;  // lower-case names, one each, sorted
  bool self_closing = false;
  std::string text;
};

// Turns loose HTML into balanced markup in one pass. Each element written without "/>" goes on
// stack_, and only close_to removes it, writing the end tag as it does so; output and stack
// therefore agree at every step. The tag rules imitate those of an HTML parser, so that the result
// nests much as a browser would nest the input. Dropped active elements are tracked apart, because
// they never reach the output.
class Cleaner {
 public:
  explicit Cleaner(std::string& out) : out_(out) {}

  void run(std::string_view html) {
    for (const auto& t : parse::html::tokenize(html)) {
      using K = parse::html::HtmlToken::Kind;
      if (t.kind == K::Comment) continue;
      if (t.kind == K::Text) {
        // Entities are decoded first and the text is escaped anew, because XML knows only five
        // named entities. A name such as &nbsp; would make the document unreadable, so the
        // character itself is written.
        text(parse::html::decode_entities(t.text));
        continue;
      }
      Token tok;
      tok.kind = t.closing ? Token::End : Token::Start;
      tok.name = lossy(text::ascii_lower(html.substr(t.name.start, t.name.end - t.name.start)));
      // The token ends just past its ">", so a slash two places before the end marks a
      // self-closing tag. For "<br/>" the end is 5 and the slash is at 3.
      tok.self_closing = t.end >= 2 && html[t.end - 2] == '/';
      for (const auto& [n, v] : t.attrs) {
        std::string name = lossy(text::ascii_lower(html.substr(n.start, n.end - n.start)));
        bool seen = false;
        for (const auto& a : tok.attrs) seen = seen || a.first == name;
        if (seen) continue;  // the first of a repeated name wins
        tok.attrs.emplace_back(std::move(name), lossy(parse::html::decode_entities(html.substr(v.start, v.end - v.start))));
      }
      std::stable_sort(tok.attrs.begin(), tok.attrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      if (tok.kind == Token::Start) start_tag(tok);
      else end_tag(tok.name);
    }
    // Closes whatever the input left open, so the caller can go on with its own markup directly
    // after.
    close_to(0);
  }

 private:
  static std::string lossy(std::string s) { return text::lossy_utf8(s, text::Replace::MaximalSubpart); }

  void text(const std::string& s) {
    if (active_depth_ > 0) return;
    escape(out_, lossy(s), false);
  }

  Ns current_ns() const { return stack_.empty() ? Ns::Html : stack_.back().ns; }

  // Tells whether a tag at this place is HTML. Inside SVG or MathML it is so only directly within
  // the elements listed here, which may hold HTML content; everywhere else the tag joins the
  // surrounding namespace.
  bool html_allowed() const {
    if (stack_.empty()) return true;
    const Open& c = stack_.back();
    if (c.ns == Ns::Html) return true;
    if (c.ns == Ns::MathMl) return c.name == "mi" || c.name == "mo" || c.name == "mn" || c.name == "ms" || c.name == "mtext";
    return c.name == "desc" || c.name == "title" || c.name == "foreignobject";
  }

  // Closes from the innermost element outward, including the one at index; 0 empties the stack.
  // The count in open_html_ must fall with each HTML element removed, because find_in_scope trusts
  // it.
  void close_to(size_t index) {
    while (stack_.size() > index) {
      out_ += "</";
      out_ += stack_.back().written;
      out_ += '>';
      if (stack_.back().ns == Ns::Html) --open_html_[stack_.back().name];
      stack_.pop_back();
    }
  }

  // Finds the nearest open HTML element of this name, searching outward until a boundary. The name
  // is tested before the boundary, so that "table", itself a boundary, can be found. A foreign
  // element also ends the search, so HTML inside an SVG island cannot close anything outside it.
  template <size_t N>
  std::optional<size_t> find_in_scope(std::string_view name, const std::array<std::string_view, N>& scope,
                                      std::initializer_list<std::string_view> extra = {}) const {
    // Only an open HTML element of that name is ever found; with none open the walk down a
    // stack thousands deep is skipped.
    if (auto it = open_html_.find(name); it == open_html_.end() || it->second == 0) return std::nullopt;
    for (size_t k = stack_.size(); k-- > 0;) {
      const Open& e = stack_[k];
      if (e.ns != Ns::Html) return std::nullopt;
      if (e.name == name) return k;
      if (in(scope, e.name)) return std::nullopt;
      for (auto x : extra)
        if (e.name == x) return std::nullopt;
    }
    return std::nullopt;
  }
  std::optional<size_t> in_default(std::string_view n) const { return find_in_scope(n, kDefaultScope); }
  std::optional<size_t> in_button(std::string_view n) const { return find_in_scope(n, kDefaultScope, {"button"}); }
  // A list is a boundary here. With ul, li and ol open, a new li stops at the ol and leaves the
  // outer li open, which is what makes nested lists work.
  std::optional<size_t> in_list_item(std::string_view n) const { return find_in_scope(n, kDefaultScope, {"ol", "ul"}); }
  std::optional<size_t> in_table(std::string_view n) const {
    static constexpr std::array<std::string_view, 3> kTable = {"html", "table", "template"};
    return find_in_scope(n, kTable);
  }
  void close_found(std::optional<size_t> k) {
    if (k) close_to(*k);
  }
  bool current_is(std::string_view name) const {
    return !stack_.empty() && stack_.back().ns == Ns::Html && stack_.back().name == name;
  }

  // The order of the steps matters. Unwanted tags go first, then foreign elements are left if
  // necessary, then the namespace is settled, then implied ends are written, and only after that
  // the new tag itself.
  void start_tag(const Token& t) {
    const std::string& name = t.name;
    // Only the tag is dropped for page wrappers and unusable names; the content inside them is
    // still written.
    if (name == "frameset" || name == "html" || name == "head" || name == "body" || !is_name(name)) return;
    if (in(kActive, name)) {
      // Dropped with its content; void ones have none.
      if (name != "embed" && !t.self_closing) ++active_depth_, active_.push_back(name);
      return;
    }
    if (active_depth_ > 0) return;
    if (!html_allowed()) {
      bool breakout = in(kBreakout, name);
      if (name == "font")
        for (const auto& a : t.attrs) breakout = breakout || a.first == "color" || a.first == "face" || a.first == "size";
      if (breakout)
        while (!html_allowed()) close_to(stack_.size() - 1);
    }
    Open e;
    e.name = name;
    // Asked again, because the breakout above may have closed foreign elements. In an HTML place
    // svg and math start an island; in any other place the element takes the namespace around it.
    if (html_allowed()) {
      e.ns = name == "svg" ? Ns::Svg : name == "math" ? Ns::MathMl : Ns::Html;
    } else {
      e.ns = current_ns();
    }
    if (e.ns == Ns::Svg) e.written = std::string(lookup(kSvgElements, name).value_or(name));
    else if (e.ns == Ns::Html && name == "image") e.written = "img", e.name = "img";
    else e.written = name;
    // Must run before the parent namespace is read. In an SVG foreignObject holding a p, a new div
    // first closes that p, and its parent is then the foreignObject, so the div needs an xmlns of
    // its own.
    if (e.ns == Ns::Html) implied_closes(e.name);

    Ns parent = current_ns();
    out_ += '<';
    out_ += e.written;
    if (e.ns != parent) {
      write_attr("xmlns", kNsUri[static_cast<int>(e.ns)]);
      if (e.ns == Ns::Svg) write_attr("xmlns:xlink", kXlinkUri);
    }
    for (const auto& [an, av] : t.attrs) {
      // The namespace was already declared above wherever it changes. Copying the input's own
      // declaration could repeat the attribute, which XML forbids, or move the element to another
      // namespace.
      if (an == "xmlns" || an.starts_with("xmlns:")) continue;
      // Event handlers and script URLs would run when the file is opened on its own.
      if (an.starts_with("on") || is_script_url(av) || norv::render::sanitize::unsafe_attribute(name, an, av, t.attrs))
        continue;
      std::string written = an;
      // These three keep their spelling in every namespace, so the branch is empty and only skips
      // the renaming.
      if (an == "xml:space" || an == "xml:lang" || an == "xml:base") {
      } else if (e.ns == Ns::Svg) {
        static constexpr std::array<std::string_view, 7> kXlink = {"xlink:href",  "xlink:role",    "xlink:show",
                                                                   "xlink:type",  "xlink:title",   "xlink:actuate",
                                                                   "xlink:arcrole"};
        if (!in(kXlink, an))
          if (auto c = lookup(kSvgAttrs, an)) written = std::string(*c);
      } else if (e.ns == Ns::MathMl && an == "definitionurl") {
        written = "definitionURL";
      }
      // A name that XML cannot carry costs just that attribute; the element and its other
      // attributes remain.
      if (prefixed_name_ok(written, e.ns)) write_attr(written, av);
    }
    // HTML ignores the slash on elements that are not void, so "<div/>" opens a div and what
    // follows goes inside it. In SVG and MathML the slash does end the element.
    bool self_close = e.ns == Ns::Html ? in(kVoid, e.name) : t.self_closing;
    if (self_close) {
      out_ += "/>";
      return;
    }
    out_ += '>';
    if (e.ns == Ns::Html) ++open_html_[e.name];
    stack_.push_back(std::move(e));
  }

  // HTML allows many end tags to be omitted and XHTML does not, so the start tag that implies them
  // writes them here. "<li>a<li>b" comes out as "<li>a</li><li>b</li>".
  void implied_closes(const std::string& n) {
    if (in(kCloseP, n)) close_found(in_button("p"));
    if (n == "a" || n == "nobr" || n == "button") {
      close_found(in_default(n));
    } else if (n == "li") {
      close_found(in_list_item("li"));
    } else if (n == "dd" || n == "dt") {
      close_found(in_default("dd"));
      close_found(in_default("dt"));
    } else if (n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6') {
      // Only a heading that is the innermost open element is closed; one further out stays open.
      if (!stack_.empty() && stack_.back().ns == Ns::Html) {
        const std::string& c = stack_.back().name;
        if (c.size() == 2 && c[0] == 'h' && c[1] >= '1' && c[1] <= '6') close_to(stack_.size() - 1);
      }
    } else if (n == "td" || n == "th") {
      close_found(in_table("td"));
      close_found(in_table("th"));
    } else if (n == "tr") {
      for (auto x : {"td", "th", "tr"}) close_found(in_table(x));
    } else if (n == "tbody" || n == "thead" || n == "tfoot") {
      // Goes from cells out to row groups, each time no further than the nearest table. With
      // table, tbody, tr and td open, a new tbody closes the td, the tr and the old tbody, but not
      // the table.
      for (auto x : {"td", "th", "tr", "tbody", "thead", "tfoot"}) close_found(in_table(x));
    } else if (n == "option") {
      if (current_is("option")) close_to(stack_.size() - 1);
    } else if (n == "optgroup") {
      // The option has to go first, since current_is looks only at the innermost element and would
      // not see the optgroup beneath it.
      if (current_is("option")) close_to(stack_.size() - 1);
      if (current_is("optgroup")) close_to(stack_.size() - 1);
    }
  }

  // An end tag that matches nothing open writes nothing, apart from "</br>". A match closes
  // everything opened inside the element as well.
  void end_tag(const std::string& name) {
    if (active_depth_ > 0) {
      // Only the end tag of the innermost dropped element counts; others within the dropped
      // content are ignored, so they cannot bring the output back too early.
      if (!active_.empty() && active_.back() == name) --active_depth_, active_.pop_back();
      return;
    }
    if (in(kActive, name)) return;
    // HTML parsers read "</br>" as a line break and not as a stray end tag. Inside a foreign
    // element the break has to declare the HTML namespace itself.
    if (name == "br") {
      if (current_ns() == Ns::Html) out_ += "<br/>";
      else out_ += "<br xmlns=\"" + std::string(kNsUri[0]) + "\"/>";
      return;
    }
    // Foreign elements above the nearest HTML one are tried first, by plain name and without
    // scopes. If none matches, the HTML rules below apply.
    for (size_t k = stack_.size(); k-- > 0 && stack_[k].ns != Ns::Html;) {
      if (stack_[k].name == name) return close_to(k);
    }
    if (in(kSpecial, name)) {
      std::optional<size_t> k;
      if (name == "p") k = in_button(name);
      else if (name == "li") k = in_list_item(name);
      else if (name == "td" || name == "th" || name == "tr" || name == "table" || name == "tbody" ||
               name == "tfoot" || name == "thead" || name == "caption")
        k = in_table(name);
      else k = in_default(name);
      close_found(k);
      return;
    }
    // Inline elements are searched without a scope, but the walk stops at the first special
    // element that is not itself the match. With b and div open, "</b>" stops at the div and is
    // ignored, and the b is closed later along with whatever surrounds it.
    for (size_t k = stack_.size(); k-- > 0;) {
      if (stack_[k].name == name) return close_to(k);
      if (stack_[k].ns == Ns::Html && in(kSpecial, stack_[k].name)) return;
    }
  }

  // The name is written as it is, so it must be a literal or have passed prefixed_name_ok.
  void write_attr(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    escape(out_, value, true);
    out_ += '"';
  }

  std::string& out_;
  std::vector<Open> stack_;
  std::map<std::string, size_t, std::less<>> open_html_;  // per name, the HTML elements on the stack
  // While this is above zero, text and ordinary tags are discarded.
  size_t active_depth_ = 0;
  std::vector<std::string> active_;
};

}  // namespace

// In HTML output the card passes through untouched, so none of the cleaning above applies there.
// With xml true the text appended to out is balanced and can stand inside the caller's open
// element.
void to_xhtml(std::string& out, std::string_view html, bool xml) {
  if (!xml) {
    out += html;
    return;
  }
  Cleaner(out).run(html);
}

}  // namespace norv::canvas::xhtml
