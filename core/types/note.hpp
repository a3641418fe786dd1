// Parsed-note records: what parsing one note yields for the index (headings with their slugs,
// links, block ids, dates, tags, tasks, the frontmatter and the body).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/fm_value.hpp"

namespace norv::types {

struct Heading {
  uint8_t level = 1;
  std::string text;
  std::string slug;
  uint64_t b_start = 0;
  uint64_t b_end = 0;
  bool operator==(const Heading&) const = default;
};

enum class LinkKind : uint8_t { Wiki, Md, Embed, Fm };
std::string_view link_kind_name(LinkKind k);
// A link target with a URL scheme ("letters:") or beginning with "//": it names no vault file,
// so it is never resolved and never an unresolved link.
bool is_external_target(std::string_view target);

struct LinkRef {
  std::string dst_path;
  std::optional<std::string> anchor;
  std::optional<std::string> alias;
  LinkKind kind = LinkKind::Wiki;
  uint64_t b_start = 0;
  uint64_t b_end = 0;
  bool operator==(const LinkRef&) const = default;
};

struct BlockRef {
  std::string block_id;
  uint64_t b_start = 0;
  uint64_t b_end = 0;
  uint32_t line_start = 0;
  uint32_t line_end = 0;
  bool operator==(const BlockRef&) const = default;
};

struct DateRef {
  std::string day;
  std::optional<std::string> at;
  std::optional<std::string> key;
  uint64_t b_start = 0;
  uint64_t b_end = 0;
  bool operator==(const DateRef&) const = default;
};

struct ParsedNote {
  std::vector<std::string> tags;
  std::vector<Heading> headings;
  std::vector<LinkRef> links;
  std::vector<BlockRef> blocks;
  std::vector<DateRef> dates;
  std::string body;
  std::optional<std::string> title;
  std::optional<std::string> fm_error;
  PropMap fm;
  uint64_t body_start = 0;
  uint32_t tasks_total = 0;
  uint32_t tasks_done = 0;
  bool fm_ok = true;
};

}  // namespace norv::types

namespace norv::parse {
// Makes the slugs of one note's headings unique: intro, intro-1, intro-2, ...
void dedupe_slugs(std::vector<types::Heading>& headings);
}  // namespace norv::parse
