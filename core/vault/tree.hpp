// The vault as a tree of folders and files built from the index, folders first at every level,
// the backlinks of one file with a short context for each, and the index record of one note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/index/read.hpp"
#include "core/types/kind.hpp"

namespace norv {
class Vault;
}

namespace norv::vault {

struct TreeNode {
  std::string path;
  std::string name;
  bool is_dir = false;
  types::Kind kind = types::Kind::Asset;
  int64_t mtime_ms = 0;
  int64_t size = 0;
  std::vector<TreeNode> children;
  bool operator==(const TreeNode&) const = default;
};

// A link that resolves to the file asked about; `context` is filled by Vault::backlinks.
struct Backlink : index::Backlink {
  Backlink() = default;
  explicit Backlink(index::Backlink b) : index::Backlink(std::move(b)) {}
};

// The index record of the file at `path`, for the commands and tools that show a note's links
// or properties. A file on disk that the index lacks is indexed first; a path with no file is
// NoSuchFile without touching the index, which may be one that can only be read.
index::NoteMeta note_meta(Vault& vault, std::string_view path);

namespace tree {

// One row read from the index; folder rows carry only is_dir.
struct Entry {
  bool is_dir = false;
  types::Kind kind = types::Kind::Asset;
  int64_t mtime_ms = 0;
  int64_t size = 0;
};

// Folders before files, then by lower-cased name (stable), at every level.
void sort_tree(std::vector<TreeNode>& nodes);

// The line holding byte `at`, decoded lossily and trimmed of white space.
std::string line_context(std::string_view bytes, size_t at);

// What a listing shows of a built tree; the tree command and the MCP tool cut it the same way.

// The entries to show for `path`, moved out of `nodes`: a folder's children, or a file alone;
// none when nothing has it.
std::optional<std::vector<TreeNode>> subtree(std::vector<TreeNode>& nodes, std::string_view path);
// The files of `kind` only, with the folders that hold one of them.
std::vector<TreeNode> filter_kind(const std::vector<TreeNode>& nodes, types::Kind kind);
void dirs_only(std::vector<TreeNode>& nodes);
// Keeps `depth` levels (a depth of 0 keeps one); the folders at the last level lose their rows.
void prune_depth(std::vector<TreeNode>& nodes, uint64_t depth);

struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;  // negative sizes count as 0
};
// The totals of the whole list, with each folder's own filed under its path in `folders`.
Totals totals(const std::vector<TreeNode>& nodes, std::unordered_map<std::string, Totals>& folders);
uint64_t count_dirs(const std::vector<TreeNode>& nodes);

}  // namespace tree
}  // namespace norv::vault
