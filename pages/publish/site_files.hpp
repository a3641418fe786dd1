// The constant files of published sites compiled into the program: the built-in templates'
// skeletons and style sheets ("docs/page.html", "docs/style.css", ...), the component script
// ("components.js") and the fonts ("fonts/InterVariable.woff2", ...).
#pragma once

#include <optional>
#include <string_view>

namespace norv::pages::theme {

std::optional<std::string_view> site_file(std::string_view name);

}  // namespace norv::pages::theme
