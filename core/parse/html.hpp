// A small, forgiving HTML tokenizer for indexing: cuts HTML into text runs, tags with their
// attributes, and comments, all as byte ranges of the input. It never fails and builds no tree;
// only script and style are special (their contents are skipped).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::parse::html {

struct Range {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Range&) const = default;
};

struct HtmlToken {
  enum class Kind { Text, Comment, Tag };
  Kind kind = Kind::Text;
  size_t start = 0;
  size_t end = 0;
  std::string_view text;                        // Text: the raw run
  Range name;                                   // Tag: the element name
  std::vector<std::pair<Range, Range>> attrs;   // Tag: (name, value) ranges
  bool closing = false;                         // Tag: written with "</"
};

std::vector<HtmlToken> tokenize(std::string_view text);

// The text with character references replaced; `scratch` holds the copy when one is needed, so a
// text without "&" comes back as the same view.
std::string_view decode_entities(std::string_view text, std::string& scratch);
std::string decode_entities(std::string_view text);

// An attribute value as a browser reads it: every character reference decoded (numeric ones with
// or without ";", any named one of the HTML standard), except a legacy name written without ";"
// before "=", a letter or a digit, which stays as written; NUL becomes U+FFFD and line breaks LF.
std::string decode_attribute(std::string_view raw);

bool is_block_element(std::string_view name);

}  // namespace norv::parse::html
