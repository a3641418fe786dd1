// The filter for raw HTML that reaches a page from another file (an embed) or from a note
// published as a document. It reads markup as a browser's tokenizer does (raw-text elements,
// character references in attribute values) and writes only what parses back, in a browser, to
// no more than it let through: script-like elements go with their content, event handlers and
// script addresses go, tags are rebuilt, text inside raw-text elements and comments cannot close
// them, and a stray "<" is escaped. A streaming filter over text: what it keeps is copied byte
// for byte where that is unambiguous, and its memory between pieces is the small State below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::render {
struct HtmlWriter;
}

namespace norv::render::sanitize {

struct State {
  uint32_t depth = 0;      // open elements dropped with their content (object, a form not let through)
  std::string raw;         // the raw-text element being read (lower case), or empty
  bool raw_drop = false;   // its content goes (script, style, iframe) rather than staying as text
  uint32_t forms = 0;      // open norv-form elements, whose form child is let through
  bool in_form = false;    // inside a form that was let through
};

void push_raw_html(HtmlWriter& w, std::string_view html);

// A drawing from the diagram cache, filtered as raw HTML is; its stylesheet stays, as text that
// cannot close it.
std::string filter_drawing(std::string_view svg);

// Whether an attribute would run script or load a document: an event handler, a script address
// in an attribute that holds one, an animation that sets an address or a handler, a use element
// that references another document, inline data anywhere but in a media element's picture.
// `element` and `name` are lower case, `value` is as a browser reads it; `attrs` are the
// element's attributes read the same way, where for a repeated name the first counts.
bool unsafe_attribute(std::string_view element, std::string_view name, std::string_view value,
                      const std::vector<std::pair<std::string, std::string>>& attrs);

}  // namespace norv::render::sanitize
