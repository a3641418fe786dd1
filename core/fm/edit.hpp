// The frontmatter of one note: finding the block, reading its properties, and editing them by
// splicing only the lines of the property concerned, plus the YAML writer of FmValues.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/types/fm_value.hpp"

namespace norv::fm {

class FmEdit {
 public:
  types::PropMap props;
  bool ok = true;
  std::optional<std::string> error;

  // (content start, closing-line start) of the block, if the note has one.
  static std::optional<std::pair<size_t, size_t>> block(std::string_view text);
  static size_t body_start(std::string_view text);
  static FmEdit parse(std::string_view text);

  // Editing; each returns the new note text or throws Error::UnsafeFrontmatter (empty path).
  static std::string set(std::string_view text, std::string_view key, const types::FmValue& value);
  static std::string remove(std::string_view text, std::string_view key);
  static std::string replace_block(std::string_view text, const types::PropMap& props);
};

// The text starts with a UTF-8 byte-order mark right before a "---" line: it has no frontmatter,
// and the editors refuse it rather than add a second block.
bool bom_before_block(std::string_view text);

std::string yaml_value(const types::FmValue& value, int level);
std::string entry_lines(std::string_view key, const types::FmValue& value, std::string_view eol,
                        std::optional<std::string_view> comment = std::nullopt);
std::string block_scalar(std::string_view text, int level);
std::string yaml_scalar(std::string_view text);

}  // namespace norv::fm

namespace norv {
using fm::FmEdit;
}
