// The two built-in stylesheets, tokens.css and components.css, from the embedded assets.
#include "core/design/stylesheets.hpp"

#include "core/design/embedded.hpp"

namespace norv::design {

std::string_view tokens_css() {
  static const std::string_view s = *design_file("tokens.css");
  return s;
}

std::string_view components_css() {
  static const std::string_view s = *design_file("components.css");
  return s;
}

}  // namespace norv::design
