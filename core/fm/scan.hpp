// The line scanner of a frontmatter block: finds each top-level key's lines and trailing
// comment, and the first line that makes splicing unsafe, without reading the YAML. Also the
// rules for keys the editor may write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::fm::scan {

using Range = std::pair<size_t, size_t>;

struct Entry {
  std::optional<size_t> comment;
  std::string key;
  size_t start = 0;
  size_t end = 0;
  Range key_line;
  Range more;
  // The trailing comment of a one-line entry, trailing white space removed.
  std::optional<std::string_view> trailing_comment(std::string_view text) const;
};

struct Scan {
  std::vector<Entry> entries;
  std::optional<std::string> error;
  std::string eol = "\n";
};

struct LineScan {
  std::optional<size_t> comment;  // offset of the comment's "#" in the scanned text
  size_t stop = 0;
  std::optional<std::string_view> construct;
};

LineScan scan_line(std::string_view text, int& depth);
Scan scan_block(std::string_view text, size_t content_start, size_t closing_start);
const Entry* find_entry(const std::vector<Entry>& entries, std::string_view key);

}  // namespace norv::fm::scan

namespace norv::fm {

bool is_plain_key(std::string_view key);
// Throws Error::UnsafeFrontmatter (empty path) when the key cannot be edited.
void check_key(std::string_view key);

}  // namespace norv::fm
