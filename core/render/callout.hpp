// Callouts: blockquotes whose first line starts with "[!kind]", written as aside boxes with a
// kind, a fold state and a title line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace norv::render::callout {

struct CalloutMatch {
  bool custom_title = false;
  size_t title_start = 0, title_end = 0;
  std::string kind;
  std::string default_title;
  size_t marker_end = 0;
  bool foldable = false;
  bool closed = false;
};

std::optional<CalloutMatch> detect(std::string_view source, size_t start, size_t end);
// The canonical kind of a written kind, and whether it is one of the known kinds.
std::pair<std::string, bool> canonical_kind(std::string_view written);
// First character upper-cased (full mapping), the rest lower-cased.
std::string title_case(std::string_view word);

}  // namespace norv::render::callout
