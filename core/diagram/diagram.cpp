// The mermaid diagram cache: key, lookup in the index, kind and the HTML of a fence.
#include "core/diagram/diagram.hpp"

#include <cstdio>

#include <sqlite3.h>

#include "core/chart/chart.hpp"
#include "core/crypto/blake3.hpp"
#include "core/design/classes.hpp"
#include "core/error.hpp"
#include "core/html/escape.hpp"
#include "core/index/db.hpp"
#include "core/index/index.hpp"
#include "core/text/hex.hpp"
#include "core/text/trim.hpp"
#include "core/vault/vault.hpp"

namespace norv::diagram {

namespace cls = design::cls;

using html::push_attr_escaped;
using html::push_text_escaped;

namespace {

// Two decimals, correctly rounded, without trailing zeros or point.
std::string ratio(double v) {
  // Large enough for any double: the greatest has 309 digits before the point, plus a sign, the
  // point and two decimals.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point stops the loop above, so zeros of the whole part survive: "100.00" becomes "100."
  // and then "100", and "12.50" becomes "12.5".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string key(std::string_view source) {
  std::string bytes = "mermaid@12";
  // Appended as a single char, since a NUL inside a string literal would end the text there.
  bytes += '\0';
  bytes += source;
  // The hash covers the exact bytes of the source, so even a changed space gives another key and
  // the old drawing is no longer found.
  return text::hex_lower(crypto::blake3(bytes)).substr(0, 32);
}

std::optional<CachedDiagram> get(Vault& vault, std::string_view source) {
  std::string k = key(source);
  auto& ix = vault.index();
  ix.writer();
  return ix.with_reader([&](index::Connection& c) -> std::optional<CachedDiagram> {
    auto st = c.prepare("SELECT svg_light, svg_dark, width, height FROM diagrams WHERE key = ?1");
    st.bind(1, k);
    if (!st.step()) return std::nullopt;
    // SQLite types each value rather than the column, so a width may be stored as 640 or 640.5;
    // both are accepted, while NULL or text is an error.
    auto number = [&](int col) {
      int t = st.col_type(col);
      if (t == SQLITE_INTEGER) return static_cast<double>(st.col_int(col));
      if (t == SQLITE_FLOAT) return st.col_double(col);
      throw Error::index("diagrams: width and height must be numbers");
    };
    if (st.col_type(0) != SQLITE_TEXT || st.col_type(1) != SQLITE_TEXT)
      throw Error::index("diagrams: svg_light and svg_dark must be text");
    CachedDiagram d;
    d.svg_light = st.col_text(0);
    d.svg_dark = st.col_text(1);
    d.width = number(2);
    d.height = number(3);
    return d;
  });
}

std::string kind_of(std::string_view s) {
  size_t i = 0;
  // The bound includes the end, so an empty source or a final newline gives one last empty line,
  // and the loop then stops because no newline follows.
  while (i <= s.size()) {
    size_t nl = s.find('\n', i);
    std::string_view line = s.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = text::trim_unicode_ws(line);
    if (!t.empty() && t.substr(0, 2) != "%%") {
      size_t e = 0;
      while (e < t.size()) {
        // The word ends at white space or a hyphen: "flowchart LR" gives "flowchart" and
        // "stateDiagram-v2" gives "stateDiagram".
        if (t[e] == '-' || text::ws_prefix_len(t.substr(e)) > 0) break;
        ++e;
      }
      return std::string(t.substr(0, e));
    }
    if (nl == std::string_view::npos) break;
    i = nl + 1;
  }
  return "diagram";
}

// Writes one element that always holds the source and, when there is a drawing, both theme
// variants before it. The id derived from the source ties the label's description to the details
// block, so the two places that build it must stay the same.
std::string emit(std::string_view s, const std::optional<CachedDiagram>& d) {
  std::string k = kind_of(s), id = chart::id_for(s);
  std::string out;
  out.reserve(512 + (d ? d->svg_light.size() + d->svg_dark.size() : 0));
  out += "<norv-diagram class=\"";
  out += cls::diagram;
  out += "\" data-kind=\"";
  push_attr_escaped(out, k);
  out += "\" data-state=\"";
  out += d ? "ready" : "unrendered";
  out += "\" role=\"img\" aria-label=\"";
  push_attr_escaped(out, "Diagram: " + k);
  out += "\" aria-describedby=\"diagram-" + id + "-src\"";
  // The ratio is written only when both sides are positive, which also keeps a zero out of the
  // division.
  if (d && d->width > 0 && d->height > 0)
    out += " style=\"--norv-diagram-ratio:" + ratio(d->width) + " / " + ratio(d->height) + "\"";
  out += '>';
  if (d) {
    // A missing variant is replaced by the other one, so a drawing stored for one theme is shown
    // in both.
    const std::string& light = d->svg_light.empty() ? d->svg_dark : d->svg_light;
    const std::string& dark = d->svg_dark.empty() ? d->svg_light : d->svg_dark;
    for (auto [shade, svg] : {std::pair{cls::diagram_light, &light}, {cls::diagram_dark, &dark}}) {
      out += "<div class=\"";
      out += cls::diagram_view;
      out += ' ';
      out += shade;
      out += "\" aria-hidden=\"true\">";
      out += *svg;
      out += "</div>";
    }
  }
  out += "<details class=\"";
  out += cls::diagram_src;
  out += "\" id=\"diagram-" + id + "-src\"";
  // Without a drawing the source is all there is to see, so it starts unfolded.
  if (!d) out += " open";
  out += "><summary>Diagram source</summary><pre class=\"";
  out += cls::code;
  out += "\"><code class=\"language-mermaid\">";
  push_text_escaped(out, s);
  out += "</code></pre></details></norv-diagram>";
  return out;
}

}  // namespace norv::diagram
