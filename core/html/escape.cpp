#include "core/html/escape.hpp"

namespace norv::html {

void push_attr_escaped(std::string& out, std::string_view t) {
  size_t run = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char* rep;
    switch (t[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\'': rep = "&#39;"; break;
      default: continue;
    }
    out.append(t.data() + run, i - run);
    out += rep;
    run = i + 1;
  }
  out.append(t.data() + run, t.size() - run);
}

void push_text_escaped(std::string& out, std::string_view t) {
  size_t run = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char* rep;
    switch (t[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      default: continue;
    }
    out.append(t.data() + run, i - run);
    out += rep;
    run = i + 1;
  }
  out.append(t.data() + run, t.size() - run);
}

}  // namespace norv::html
