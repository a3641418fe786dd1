// The records a search returns (one hit per matching file, with up to three excerpts) and their
// JSON forms: the value form (members sorted by name) and the pretty form the search command
// prints (members in declared order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/write.hpp"

namespace norv::types {

struct Snippet {
  uint64_t b_start = 0;
  uint64_t b_end = 0;
  std::string text;  // the file text between the offsets, verbatim
  bool operator==(const Snippet&) const = default;
};

struct Hit {
  std::string path;
  std::optional<std::string> title;
  double score = 0.0;
  std::vector<Snippet> snippets;
  bool operator==(const Hit&) const = default;
};

}  // namespace norv::types

namespace norv::search {

// Array of objects path, score, snippets, title; each snippet b_end, b_start, text. A score that
// is not finite is null.
json::Value search_hits_json(const std::vector<types::Hit>& hits);
// Pretty array of objects path, title, score, snippets (b_start, b_end, text), in that order.
void hits_to_pretty(json::PrettyWriter& w, const std::vector<types::Hit>& hits);

}  // namespace norv::search
