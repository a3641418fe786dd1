// The filter for raw HTML that reaches a page from another file (an embed) or from a note
// published as a document: script-like elements go with their content, event-handler
// attributes go, tags are rebuilt and a stray "<" is escaped. A streaming filter over text: what
// it keeps is copied byte for byte, and its only memory between pieces is the open-element depth.
#pragma once

#include <string_view>

namespace norv::render {
struct HtmlWriter;
}

namespace norv::render::sanitize {

void push_raw_html(HtmlWriter& w, std::string_view html);

}  // namespace norv::render::sanitize
