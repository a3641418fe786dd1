// The program's two built-in stylesheets: tokens.css (the custom properties every other sheet
// refers to, light and dark) and components.css (rules for the norv- classes of rendered notes,
// charts, diagrams and boards, which core/design/classes.hpp lists). Pages and board drawings
// link both, tokens first.
#pragma once

#include <string_view>

namespace norv::design {

std::string_view tokens_css();
std::string_view components_css();

}  // namespace norv::design
