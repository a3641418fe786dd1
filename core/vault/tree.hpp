// The vault as a tree of folders and files built from the index, folders first at every level,
// and the backlinks of one file with a short context for each.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/index/read.hpp"
#include "core/types/kind.hpp"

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

}  // namespace tree
}  // namespace norv::vault
