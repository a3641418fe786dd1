// Bare web addresses in note text found and written as external links.
#include "core/render/autolink.hpp"

#include "core/design/classes.hpp"
#include "core/render/render.hpp"
#include "core/render/writer.hpp"
#include "core/text/unicode.hpp"

namespace norv::render::autolink {

namespace {

bool boundary_after(uint32_t cp) {
  switch (cp) {
    case '"': case '\'': case '(': case '*': case '<': case '[': case '_': case '{': case '~': return true;
    default: return text::is_white_space(cp);
  }
}

bool ends_candidate(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '<'; }

size_t prefix_len(std::string_view rest) {
  if (rest.substr(0, 8) == "https://") return 8;
  if (rest.substr(0, 7) == "http://") return 7;
  if (rest.substr(0, 4) == "www.") return 0;
  return std::string_view::npos;
}

// The candidate less its trailing punctuation.
std::string_view trim_trailing(std::string_view c) {
  while (!c.empty()) {
    char last = c.back();
    if (std::string_view("!\"'*,.:;?_~").find(last) != std::string_view::npos) {
      c.remove_suffix(1);
    } else if (last == ')') {
      size_t open = 0, close = 0;
      for (char ch : c) open += ch == '(', close += ch == ')';
      if (close <= open) break;
      c.remove_suffix(1);
    } else {
      break;
    }
  }
  return c;
}

}  // namespace

void push_autolinked(HtmlWriter& w, std::string_view t) {
  if (t.empty()) return;
  w.open_pending();
  if (w.in_link) return push_text_escaped(w.out, t);
  size_t written = 0, i = 0;
  uint32_t prev = 0;
  bool at_start = true;
  while (i < t.size()) {
    size_t scheme = prefix_len(t.substr(i));
    if (scheme != std::string_view::npos && (at_start || boundary_after(prev))) {
      size_t e = i;
      while (e < t.size() && !ends_candidate(t[e])) ++e;
      std::string_view cand = trim_trailing(t.substr(i, e - i));
      std::string_view host = cand.size() >= scheme ? cand.substr(scheme) : std::string_view();
      bool link = host.size() >= 5 && host.find('.') != std::string_view::npos && host.front() != '.';
      if (link) {
        push_text_escaped(w.out, t.substr(written, i - written));
        open_link_tag(w.out, design::cls::external);
        w.out += " href=\"";
        if (scheme == 0) w.out += "https://";
        push_attr_escaped(w.out, cand);
        w.out += "\">";
        push_text_escaped(w.out, cand);
        w.out += "</a>";
        written = i + cand.size();
      }
      // Nothing inside a candidate is tried again, taken or not.
      size_t next = i + std::max<size_t>(cand.size(), 1);
      if (cand.empty()) next = i + 1;
      // The character before `next` decides the boundary of whatever follows.
      size_t k = i;
      while (k < next) {
        uint32_t cp;
        k += text::decode_utf8(t, k, cp);
        prev = cp;
      }
      i = k;
      at_start = false;
      continue;
    }
    uint32_t cp;
    i += text::decode_utf8(t, i, cp);
    prev = cp;
    at_start = false;
  }
  push_text_escaped(w.out, t.substr(written));
}

}  // namespace norv::render::autolink
