// Read-side records of the index: a note's stored metadata, backlinks and file stamps, and the
// row readers that turn statement rows into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/fm_value.hpp"
#include "core/types/kind.hpp"
#include "core/types/note.hpp"

namespace norv::index {

class Stmt;

struct NoteMeta {
  std::string path;
  std::string path_id;
  types::Kind kind = types::Kind::Asset;
  int64_t size = 0;
  int64_t mtime_ms = 0;
  int64_t ctime_ms = 0;
  std::string hash;
  std::optional<std::string> title;
  std::optional<types::PropMap> frontmatter;
  bool fm_ok = true;
  uint32_t tasks_total = 0;
  uint32_t tasks_done = 0;
  std::vector<std::string> tags;
  std::vector<types::Heading> headings;
  std::vector<types::LinkRef> links;
  std::vector<types::BlockRef> blocks;
  bool operator==(const NoteMeta&) const = default;
};

// One resolved link pointing at a file.
struct Backlink {
  std::string from;
  std::optional<std::string> title;
  types::LinkKind kind = types::LinkKind::Wiki;
  std::optional<std::string> anchor;
  int64_t b_start = 0;
  int64_t b_end = 0;
  std::string context;
  bool operator==(const Backlink&) const = default;
};

namespace read {

struct FileStamp {
  int64_t mtime_ms = 0;
  int64_t size = 0;
  std::string hash;
  bool operator==(const FileStamp&) const = default;
};

// Every stored path with its time and size, packed for a whole-vault scan: the paths back to back
// in one buffer and an open-addressed table of positions, a few tens of bytes a file where a map
// of strings took well over a hundred.
class StampTable {
 public:
  struct Stamp {
    int64_t mtime_ms = 0;
    int64_t size = 0;
  };
  void add(std::string_view path, Stamp stamp);
  void reserve(size_t rows, size_t bytes);
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // A path's stamps, once: a path taken is not found again.
  std::optional<Stamp> take(std::string_view path);
  // The paths never taken, in the order they were added.
  std::vector<std::string> left() const;

 private:
  struct Row {
    uint64_t at = 0;
    uint32_t len = 0;
    bool taken = false;
    Stamp stamp;
  };
  std::string_view path_of(const Row& r) const { return std::string_view(text_).substr(r.at, r.len); }
  void rehash(size_t slots);
  std::string text_;
  std::vector<Row> rows_;
  std::vector<uint32_t> slots_;  // row + 1, 0 for empty
};

// Row readers; each reads its columns by position from 0.
std::string tag_row(const Stmt& s);
types::Heading heading_row(const Stmt& s);      // level, text, slug, b_start, b_end
types::LinkRef link_row(const Stmt& s);         // dst_path, anchor, alias, kind, b_start, b_end
types::BlockRef block_row(const Stmt& s);       // block_id, b_start, b_end, line_start, line_end
types::LinkKind link_kind_of(std::string_view kind_text);

}  // namespace read

using read::FileStamp;
using read::StampTable;

}  // namespace norv::index
