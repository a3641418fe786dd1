// HTML fragments made well-formed XHTML for a card inside an SVG foreignObject: every element
// closed where an HTML parser would close it, void elements self-closed, SVG and MathML islands
// given their namespaces and camel-case names. A standalone SVG opened on its own must run no
// script, so script-like elements, event handlers and script URLs are dropped on the way.
#pragma once

#include <string>
#include <string_view>

namespace norv::canvas::xhtml {

// Appends `html` to `out`: unchanged when `xml` is false, else cleaned as XHTML. Never fails.
void to_xhtml(std::string& out, std::string_view html, bool xml);

}  // namespace norv::canvas::xhtml
