// What a row exposes to expressions: its note's properties, its file's fields, and the link and
// tag questions about the vault. The view layer implements it over the index; tests use a fake.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bases/value.hpp"

namespace norv::bases {

class Rows {
 public:
  virtual ~Rows() = default;
  // A property of the note at `path`, by name as written; Null when absent.
  virtual Value note_property(std::string_view path, std::string_view name) = 0;
  // A built-in field of the file at `path` (name, folder, properties, ...); Null when absent.
  virtual Value file_field(std::string_view path, std::string_view field) = 0;
  // The vault path a link target resolves to.
  virtual std::optional<std::string> resolve_link(std::string_view target) = 0;
  virtual bool has_link(std::string_view from, std::string_view to) = 0;
  // Whether the file carries any of the tags (leading "#" and ASCII case ignored, nested tags included).
  virtual bool has_tag(std::string_view path, const std::vector<std::string>& tags) = 0;
  // A Boolean or Null; a Number or Null.
  virtual Value prop_completed(std::string_view path, std::string_view prop) = 0;
  virtual Value prop_order(std::string_view path, std::string_view prop) = 0;
};

}  // namespace norv::bases
