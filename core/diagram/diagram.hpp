// The diagram cache: mermaid fences are drawn by another program that shares the index and
// stores both theme variants per fence text in the `diagrams` table. Here the key, the lookup,
// the kind, and the HTML written with or without a stored drawing.
#pragma once

#include <optional>
#include <string>
#include <string_view>


namespace norv {
class Vault;
}

namespace norv::diagram {

// A drawing of a diagram fence kept in the index by the program that draws them.
struct CachedDiagram {
  std::string svg_light, svg_dark;
  double width = 0, height = 0;
};

// The first 32 hex digits of BLAKE3("mermaid@12" NUL source).
std::string key(std::string_view source);
// The stored drawing, none without a row; Error::Index on a database error or a column of
// another type.
std::optional<CachedDiagram> get(Vault& vault, std::string_view source);
std::string emit(std::string_view source, const std::optional<CachedDiagram>& drawing);
// The first word of the first line that is neither blank nor a "%%" comment, else "diagram".
std::string kind_of(std::string_view source);

}  // namespace norv::diagram
