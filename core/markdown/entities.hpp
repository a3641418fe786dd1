// HTML5 named character references, used to decode `&name;` in Markdown text and attributes.
#pragma once
#include <optional>
#include <string_view>

namespace norv::markdown {
// The UTF-8 text of the named reference `name` (without `&` and `;`), if it is one.
std::optional<std::string_view> lookup_entity(std::string_view name);
}  // namespace norv::markdown
