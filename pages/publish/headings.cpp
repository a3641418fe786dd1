// The headings of a rendered page read back from its HTML.
#include "pages/publish/headings.hpp"

#include "core/text/trim.hpp"

namespace norv::pages::theme {

// Scans the HTML once, left to right, for text that starts like an h1 to h6 opening tag, and
// builds a Heading when a matching close follows and some visible text remains. It is a plain text
// search with no parser behind it, so an opening that cannot be completed is stepped over by one
// character.
std::vector<Heading> headings_of(std::string_view html) {
  std::vector<Heading> out;
  size_t i = 0;
  // The size test comes first because size() - 4 would wrap around on shorter input.
  while (html.size() >= 4 && i <= html.size() - 4) {
    if (html[i] != '<' || html[i + 1] != 'h' || html[i + 2] < '1' || html[i + 2] > '6') {
      ++i;
      continue;
    }
    char digit = html[i + 2];
    size_t gt = html.find('>', i);
    if (gt == std::string_view::npos) {
      ++i;
      continue;
    }
    std::string close = std::string("</h") + digit + ">";
    size_t end = html.find(close, gt + 1);
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    std::string_view tag = html.substr(i, gt - i);
    Heading h;
    h.level = uint8_t(digit - '0');
    if (size_t id = tag.find("id=\""); id != std::string_view::npos) {
      size_t quote = tag.find('"', id + 4);
      if (quote != std::string_view::npos) h.id = std::string(tag.substr(id + 4, quote - id - 4));
    }
    std::string text;
    int depth = 0;
    for (char c : html.substr(gt + 1, end - gt - 1)) {
      if (c == '<') {
        ++depth;
      } else if (c == '>') {
        // A `>` outside a tag is dropped and must not push depth below zero.
        if (depth > 0) --depth;
      } else if (depth == 0) {
        text += c;
      }
    }
    h.text = std::string(text::trim_ascii_ws(text));
    if (!h.text.empty()) out.push_back(std::move(h));
    // Resume inside the heading, so one written in another's content is found too.
    i += 6;
  }
  return out;
}

}  // namespace norv::pages::theme
