// Tree listing: trusts the index and only reads, through one pooled reader.

#include "core/vault/tree.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/index/db.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/vault.hpp"

namespace norv {

namespace vault::tree {

void sort_tree(std::vector<TreeNode>& nodes) {
  std::vector<std::pair<std::string, TreeNode*>> keyed;
  keyed.reserve(nodes.size());
  for (auto& n : nodes) keyed.emplace_back(text::to_lower(n.name), &n);
  // std::string's < is byte-wise with a prefix first, as wanted.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second->is_dir != b.second->is_dir) return a.second->is_dir;
    return a.first < b.first;
  });
  std::vector<TreeNode> sorted;
  sorted.reserve(nodes.size());
  for (auto& [key, node] : keyed) sorted.push_back(std::move(*node));
  nodes = std::move(sorted);
  for (auto& n : nodes)
    if (!n.children.empty()) sort_tree(n.children);
}

std::string line_context(std::string_view bytes, size_t at) {
  size_t start = 0;
  if (at > 0) {
    size_t nl = bytes.rfind('\n', at - 1);
    if (nl != std::string_view::npos) start = nl + 1;
  }
  size_t end = bytes.find('\n', at);
  if (end == std::string_view::npos) end = bytes.size();
  std::string_view line = bytes.substr(start, end - start);
  std::string decoded = text::lossy_utf8(line, text::Replace::EachByte);
  return std::string(text::trim_unicode_ws(decoded));
}

}  // namespace vault::tree

namespace {

using vault::TreeNode;

// The folder node named `name` in `list`, appended when missing.
TreeNode& folder_in(std::vector<TreeNode>& list, std::string_view name, std::string_view path) {
  for (auto& n : list)
    if (n.is_dir && n.name == name) return n;
  TreeNode n;
  n.path = std::string(path);
  n.name = std::string(name);
  n.is_dir = true;
  list.push_back(std::move(n));
  return list.back();
}

}  // namespace

std::vector<vault::TreeNode> Vault::tree() const {
  index_->writer();
  std::vector<std::pair<std::string, vault::tree::Entry>> entries;
  index_->with_reader([&](index::Connection& db) {
    auto files = db.prepare("SELECT path, kind, mtime_ms, size FROM files WHERE kind != 'config' ORDER BY path");
    while (files.step()) {
      vault::tree::Entry e;
      e.kind = types::kind_parse_str(files.col_text(1)).value_or(types::Kind::Asset);
      e.mtime_ms = files.col_int(2);
      e.size = files.col_int(3);
      entries.emplace_back(files.col_text(0), e);
    }
    auto dirs = db.prepare("SELECT path FROM dirs ORDER BY path");
    while (dirs.step()) entries.emplace_back(dirs.col_text(0), vault::tree::Entry{.is_dir = true});
  });

  std::vector<TreeNode> roots;
  for (auto& [path, e] : entries) {
    std::vector<TreeNode>* level = &roots;
    size_t seg = 0;
    for (size_t slash; (slash = path.find('/', seg)) != std::string::npos; seg = slash + 1) {
      TreeNode& dir = folder_in(*level, std::string_view(path).substr(seg, slash - seg),
                                std::string_view(path).substr(0, slash));
      level = &dir.children;
    }
    std::string_view last = std::string_view(path).substr(seg);
    if (e.is_dir) {
      folder_in(*level, last, path);
    } else {
      TreeNode n;
      n.path = path;
      n.name = std::string(last);
      n.kind = e.kind;
      n.mtime_ms = e.mtime_ms;
      n.size = e.size;
      level->push_back(std::move(n));
    }
  }
  vault::tree::sort_tree(roots);
  return roots;
}

}  // namespace norv
