// The headings of a rendered page, read back from its HTML for the table of contents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norv::pages::theme {

struct Heading {
  uint8_t level = 1;
  std::string id;
  std::string text;
  bool operator==(const Heading&) const = default;
};

// The headings of rendered HTML in document order, each with its id and its text without
// markup; never reads past the end of the text.
std::vector<Heading> headings_of(std::string_view html);

}  // namespace norv::pages::theme
