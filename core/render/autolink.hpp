// Bare web addresses (https://, http://, www.) in note text become external links.
#pragma once

#include <string_view>

namespace norv::render {
struct HtmlWriter;
}

namespace norv::render::autolink {

// Appends the run text-escaped, with each recognised address written as a link.
void push_autolinked(HtmlWriter& w, std::string_view text);

}  // namespace norv::render::autolink
