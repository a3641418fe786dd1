// HTML escaping shared by every writer of HTML and SVG: the renderer, the chart and diagram
// emitters, board drawing. Knows nothing of notes.
#pragma once

#include <string>
#include <string_view>

namespace norv::html {

// Attribute values escape & < > " '; element content escapes & < >.
void push_attr_escaped(std::string& out, std::string_view text);
void push_text_escaped(std::string& out, std::string_view text);

// An attribute value's escaping as a string of its own, for text that is joined by hand.
std::string attr_escaped(std::string_view text);

}  // namespace norv::html
