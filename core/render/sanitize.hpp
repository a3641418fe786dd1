// The filter for raw HTML that reaches a page from another file (an embed) or from a note
// published as a document. It reads markup as a browser's tokenizer does (raw-text elements,
// character references in attribute values) and writes only what parses back, in a browser, to
// no more than it let through: script-like elements go with their content, event handlers and
// script addresses go, tags are rebuilt, text inside raw-text elements and comments cannot close
// them, and a stray "<" is escaped. What a note brings stays in the note's box: the page's own
// html and body tags go, styles cannot lift an element out of the flow, and every fragment is
// balanced. A streaming filter over text: what it keeps is copied byte for byte where that is
// unambiguous, and its memory between pieces is the State below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // The elements the kept raw HTML opened and has not closed, and where each fragment of the
  // note (the whole render, a paragraph, heading, table cell, quote, callout or footnote) begins
  // among them: an end tag closes only what its own fragment opened, and a fragment's end
  // closes what it left open, so nothing a note brings reaches the page around it.
  struct Open {
    std::string name, written;  // lower case, and as written (an SVG file's names keep their case)
    bool foreign;               // its content is read as SVG or MathML
  };
  std::vector<Open> open;
  std::unordered_map<std::string, std::vector<size_t>> where;  // per name, its places in `open`
  std::vector<size_t> scopes;
  bool xml = false;  // an SVG file read on its own, where "/>" closes every element
};

void push_raw_html(HtmlWriter& w, std::string_view html);

// A fragment of a filtered render begins or ends. Its end closes the elements and the raw-text
// element its raw HTML left open; `finish` ends the render's own, outermost fragment. No-ops
// on a writer that does not filter.
void open_scope(HtmlWriter& w);
void close_scope(HtmlWriter& w);
void finish(HtmlWriter& w);

// HTML made by a filtered render, balanced before it is placed in a page: a stray end tag goes,
// what is left open is closed at its end, and a "<" that would start a unit that never ends
// (a tag, a comment) is escaped. Balanced HTML comes back unchanged.
std::string balanced(std::string_view html);

// A drawing from the diagram cache, filtered as raw HTML is; its stylesheet stays, as text that
// cannot close it, with its rules scoped to the drawing's box.
std::string filter_drawing(std::string_view svg);
// An SVG file served on its own (a published asset): filtered as a drawing is, its stylesheet
// left unscoped, since no page is around it.
std::string filter_svg_file(std::string_view svg);

// Whether an attribute would run script or load a document: an event handler, a script address
// in an attribute that holds one, an animation that sets an address or a handler, a use element
// that references another document, inline data anywhere but in a media element's picture.
// `element` and `name` are lower case, `value` is as a browser reads it; `attrs` are the
// element's attributes read the same way, where for a repeated name the first counts.
bool unsafe_attribute(std::string_view element, std::string_view name, std::string_view value,
                      const std::vector<std::pair<std::string, std::string>>& attrs);

}  // namespace norv::render::sanitize
