// Scanners over a note's raw text: wiki links and embeds, inline tags, block ids and dates, plus
// the small text routines that go with them (skip ranges, link targets, slugs, tag cleaning).
// Every position is a byte offset into the whole note text, frontmatter included.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types/fm_value.hpp"
#include "core/types/note.hpp"

namespace norv::parse {

using Range = std::pair<uint64_t, uint64_t>;
using RangeList = std::vector<Range>;

// Sorted, disjoint, non-touching ranges.
RangeList merge_ranges(RangeList ranges);
bool overlaps_any(const RangeList& ranges, uint64_t start, uint64_t end);

struct Target {
  std::string path;
  std::optional<std::string> anchor;
};
Target split_target(std::string_view dest);
// A Markdown link or image destination as a vault target: split at "#", then each part with its
// percent escapes decoded (kept as written where they do not decode to UTF-8 text). External
// destinations stay whole and as written.
Target split_md_target(std::string_view dest);

void wikilinks_in_text(std::string_view text, size_t start, size_t end, const RangeList& skip, bool in_frontmatter,
                       std::vector<types::LinkRef>& out);

std::string collapse_ws(std::string_view s);
std::string slugify(std::string_view s);

// Tags of one note: each lower-cased form once, the first spelling wins.
struct TagAcc {
  std::vector<std::string> tags;
  std::set<std::string> seen;
};

void push_tag(std::string_view raw, TagAcc& acc);
void tags_of_value(const types::FmValue& v, TagAcc& acc);
void frontmatter_tags(const types::PropMap& fm, TagAcc& acc);
std::optional<std::string> frontmatter_title(const types::PropMap& fm);
void tags_in_text(std::string_view text, size_t start, size_t end, const RangeList& skip, TagAcc& acc);

void block_ids_in_text(std::string_view text, size_t body_start, const RangeList& skip,
                       const std::vector<Range>& blocks, std::vector<types::BlockRef>& out);
void dates_in_text(std::string_view text, size_t body_start, const RangeList& skip, std::vector<types::DateRef>& out);

}  // namespace norv::parse
