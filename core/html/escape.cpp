// HTML escaping for every writer of HTML and SVG.
#include "core/html/escape.hpp"

namespace norv::html {

namespace {

// Copies `t` in runs, replacing the markup characters; quotes only inside attribute values.
void push_escaped(std::string& out, std::string_view t, bool quotes) {
  size_t run = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char* rep;
    switch (t[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': if (!quotes) continue; rep = "&quot;"; break;
      case '\'': if (!quotes) continue; rep = "&#39;"; break;
      default: continue;
    }
    out.append(t.data() + run, i - run);
    out += rep;
    run = i + 1;
  }
  out.append(t.data() + run, t.size() - run);
}

}  // namespace

void push_attr_escaped(std::string& out, std::string_view t) { push_escaped(out, t, true); }

void push_text_escaped(std::string& out, std::string_view t) { push_escaped(out, t, false); }

std::string attr_escaped(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  push_escaped(out, t, true);
  return out;
}

}  // namespace norv::html
