// Chart and diagram fences. Charts are not drawn yet, so a chart fence shows its failure box;
// a diagram fence shows its cached drawing when the host has one, else its source.
#include <cstdio>
#include <string>

#include "core/crypto/blake3.hpp"
#include "core/render/render.hpp"
#include "core/render/writer.hpp"
#include "core/text/trim.hpp"

namespace norv::render {

namespace {

// The id comes from the fence text alone, so the same source gets the same id in every render: the
// first 8 hex digits of its hash.
std::string fence_id(std::string_view body) {
  auto d = crypto::blake3(body);
  return crypto::to_hex(d).substr(0, 8);
}

// Takes the first line that is neither blank nor a "%%" comment and cuts it at the first "-" or
// white space: "stateDiagram-v2" gives "stateDiagram", "graph TD" gives "graph". With no such line
// the kind is "diagram".
std::string diagram_kind(std::string_view s) {
  size_t i = 0;
  while (i <= s.size()) {
    size_t nl = s.find('\n', i);
    std::string_view line = s.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = text::trim_unicode_ws(line);
    if (!t.empty() && t.substr(0, 2) != "%%") {
      size_t e = 0;
      while (e < t.size()) {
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

// Two decimals at most, without trailing zeros: 1.5 becomes "1.50", then "1.5"; 800 becomes
// "800.00", then "800". The "%.2f" format matters here, because its point stops the zero loop
// before it can eat the zeros of 800 itself.
std::string ratio(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string chart_fence(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 256);
  out += "<div class=\"norv-chart norv-chart-failed\"><p class=\"norv-embed-notice\">";
  push_text_escaped(out, "Chart: charts are not drawn by this version");
  out += "</p><pre class=\"norv-code\"><code class=\"language-chart\">";
  push_text_escaped(out, body);
  out += "</code></pre></div>";
  return out;
}

std::string diagram_fence(std::string_view s, const std::optional<CachedDiagram>& d) {
  std::string k = diagram_kind(s), id = fence_id(s);
  std::string out;
  out.reserve(512 + (d ? d->svg_light.size() + d->svg_dark.size() : 0));
  out += "<norv-diagram class=\"norv-diagram\" data-kind=\"";
  push_attr_escaped(out, k);
  out += "\" data-state=\"";
  out += d ? "ready" : "unrendered";
  out += "\" role=\"img\" aria-label=\"";
  push_attr_escaped(out, "Diagram: " + k);
  out += "\" aria-describedby=\"diagram-" + id + "-src\"";
  // The ratio is written only when both sides are positive, so a drawing without a usable size
  // gets no style at all.
  if (d && d->width > 0 && d->height > 0) out += " style=\"--norv-diagram-ratio:" + ratio(d->width) + " / " + ratio(d->height) + "\"";
  out += '>';
  if (d) {
    // A drawing made for one theme only stands in for the other, so neither view is empty while
    // the other has content.
    const std::string& light = d->svg_light.empty() ? d->svg_dark : d->svg_light;
    const std::string& dark = d->svg_dark.empty() ? d->svg_light : d->svg_dark;
    out += "<div class=\"norv-diagram-view norv-diagram-light\" aria-hidden=\"true\">" + light +
           "</div><div class=\"norv-diagram-view norv-diagram-dark\" aria-hidden=\"true\">" + dark + "</div>";
  }
  out += "<details class=\"norv-diagram-src\" id=\"diagram-" + id + "-src\"";
  // Without a drawing the source is all there is to see, so it starts unfolded.
  if (!d) out += " open";
  out += "><summary>Diagram source</summary><pre class=\"norv-code\"><code class=\"language-mermaid\">";
  push_text_escaped(out, s);
  out += "</code></pre></details></norv-diagram>";
  return out;
}

}  // namespace norv::render
