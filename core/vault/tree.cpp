// Tree listing: trusts the index and only reads, through one pooled reader.

#include "core/vault/tree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/index/db.hpp"
#include "core/index/index.hpp"
#include "core/platform/fs.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/vault.hpp"

namespace norv {

index::NoteMeta vault::note_meta(Vault& vault, std::string_view path) {
  if (auto meta = vault.index().note_meta(path)) return std::move(*meta);
  struct stat st;
  if (platform::fs::status(vault.abs_path(path), st) != 0) throw Error::no_such_file(path);
  vault.reindex_path(path);
  if (auto meta = vault.index().note_meta(path)) return std::move(*meta);
  throw Error::no_such_file(path);
}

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

std::optional<std::vector<TreeNode>> subtree(std::vector<TreeNode>& nodes, std::string_view path) {
  for (auto& n : nodes) {
    if (n.path == path) {
      if (n.is_dir) return std::move(n.children);
      return std::vector<TreeNode>{std::move(n)};
    }
    if (n.is_dir && path.size() > n.path.size() && path.substr(0, n.path.size()) == n.path && path[n.path.size()] == '/')
      if (auto found = subtree(n.children, path)) return found;
  }
  return std::nullopt;
}

std::vector<TreeNode> filter_kind(const std::vector<TreeNode>& nodes, types::Kind kind) {
  std::vector<TreeNode> out;
  for (const auto& n : nodes) {
    if (!n.is_dir) {
      if (n.kind == kind) out.push_back(n);
      continue;
    }
    std::vector<TreeNode> kept = filter_kind(n.children, kind);
    if (kept.empty()) continue;
    TreeNode d = n;
    d.children = std::move(kept);
    out.push_back(std::move(d));
  }
  return out;
}

void dirs_only(std::vector<TreeNode>& nodes) {
  std::erase_if(nodes, [](const TreeNode& n) { return !n.is_dir; });
  for (auto& n : nodes) dirs_only(n.children);
}

void prune_depth(std::vector<TreeNode>& nodes, uint64_t depth) {
  for (auto& n : nodes) {
    if (depth >= 2) prune_depth(n.children, depth - 1);
    else n.children.clear();
  }
}

Totals totals(const std::vector<TreeNode>& nodes, std::unordered_map<std::string, Totals>& folders) {
  Totals sum;
  for (const auto& n : nodes) {
    if (n.is_dir) {
      Totals t = totals(n.children, folders);
      folders[n.path] = t;
      sum.files += t.files;
      sum.bytes += t.bytes;
    } else {
      sum.files += 1;
      sum.bytes += static_cast<uint64_t>(std::max<int64_t>(n.size, 0));
    }
  }
  return sum;
}

uint64_t count_dirs(const std::vector<TreeNode>& nodes) {
  uint64_t n = 0;
  for (const auto& x : nodes)
    if (x.is_dir) n += 1 + count_dirs(x.children);
  return n;
}

}  // namespace vault::tree

namespace {

using vault::TreeNode;

// The tree is built flat, each folder found by its path in a map, and nested at the end: a
// search of a level's list for each file's folders grows with the folder's size.
struct FlatTree {
  std::vector<TreeNode> nodes;
  std::vector<std::vector<uint32_t>> kids;
  std::vector<uint32_t> roots;
  std::unordered_map<std::string, uint32_t> folders;

  uint32_t add(TreeNode n, std::optional<uint32_t> parent) {
    auto at = static_cast<uint32_t>(nodes.size());
    nodes.push_back(std::move(n));
    kids.emplace_back();
    (parent ? kids[*parent] : roots).push_back(at);
    return at;
  }

  // The folder at `path` (named `name`) under `parent`, added when missing.
  uint32_t folder(std::string_view path, std::string_view name, std::optional<uint32_t> parent) {
    auto found = folders.find(std::string(path));
    if (found != folders.end()) return found->second;
    TreeNode n;
    n.path = std::string(path);
    n.name = std::string(name);
    n.is_dir = true;
    uint32_t at = add(std::move(n), parent);
    folders.emplace(std::string(path), at);
    return at;
  }

  TreeNode take(uint32_t at) {
    TreeNode n = std::move(nodes[at]);
    n.children.reserve(kids[at].size());
    for (uint32_t k : kids[at]) n.children.push_back(take(k));
    return n;
  }
};

size_t levels(std::string_view path) { return size_t(std::count(path.begin(), path.end(), '/')) + 1; }

}  // namespace

std::vector<vault::TreeNode> Vault::tree() const { return tree({}, std::nullopt); }

std::vector<vault::TreeNode> Vault::tree(std::string_view under, std::optional<uint64_t> depth) const {
  index_->writer_unless_stopped();
  // Levels kept: those of `under` and its own, then `depth` more (a depth of 0 keeps one, as
  // pruning to it does).
  const size_t base = under.empty() ? 0 : levels(under);
  const size_t deepest = depth ? base + std::max<uint64_t>(*depth, 1) : SIZE_MAX;
  FlatTree flat;
  // Adds one row's path to the tree. Returns the folder, at the deepest level kept, under which
  // the row lies too deep to be shown: every later row under that folder adds nothing more.
  auto add = [&](const std::string& path, const vault::tree::Entry& e) -> std::optional<std::string_view> {
    std::optional<uint32_t> level;
    size_t seg = 0, at_level = 1;
    for (size_t slash; (slash = path.find('/', seg)) != std::string::npos; seg = slash + 1, ++at_level) {
      level = flat.folder(std::string_view(path).substr(0, slash), std::string_view(path).substr(seg, slash - seg),
                          level);
      if (at_level == deepest) return std::string_view(path).substr(0, slash);
    }
    std::string_view last = std::string_view(path).substr(seg);
    if (e.is_dir) {
      flat.folder(path, last, level);
    } else {
      TreeNode n;
      n.path = path;
      n.name = std::string(last);
      n.kind = e.kind;
      n.mtime_ms = e.mtime_ms;
      n.size = e.size;
      flat.add(std::move(n), level);
    }
    return std::nullopt;
  };
  // The rows of a path range in order, stepping over each folder found too deep with a seek past
  // its rows ("f/" to "f0", '0' being the byte after '/'): a folder's listing reads the folder,
  // not all that lies under it. `row` reads a row's entry, or nothing to leave it out.
  auto walk = [&](index::Stmt& s, std::string lo, const std::optional<std::string>& hi, auto&& row) {
    for (;;) {
      s.reset();
      s.bind(1, lo);
      if (hi) s.bind(2, *hi);
      bool skipped = false;
      while (s.step()) {
        std::string path = s.col_text(0);
        std::optional<vault::tree::Entry> e = row(s);
        if (!e) continue;
        if (auto deep = add(path, *e)) {
          lo = std::string(*deep) + '0';
          skipped = true;
          break;
        }
      }
      if (!skipped) return;
    }
  };
  index_->with_reader([&](index::Connection& db) {
    // One read transaction for every statement below: one state of the index, and its locks
    // taken once rather than once per statement and per seek.
    index::ReadSnapshot snapshot(db);
    // Times and sizes come from the covering index of paths, kinds from the kind index: every
    // file not listed there as another kind is a note. Reading the table's wide rows in path
    // order would cost a lookup each.
    std::unordered_map<int64_t, types::Kind> kinds;
    auto other = db.prepare("SELECT id, kind FROM files WHERE kind < 'md' OR kind > 'md'");
    while (other.step()) {
      const std::string_view text = other.col_view(1);
      kinds.emplace(other.col_int(0),
                    text == "config" ? types::Kind::Config : types::kind_parse_str(text).value_or(types::Kind::Asset));
    }
    auto file_row = [&](index::Stmt& s) -> std::optional<vault::tree::Entry> {
      vault::tree::Entry e;
      auto k = kinds.find(s.col_int(3));
      e.kind = k == kinds.end() ? types::Kind::Md : k->second;
      if (e.kind == types::Kind::Config) return std::nullopt;
      e.mtime_ms = s.col_int(1);
      e.size = s.col_int(2);
      return e;
    };
    auto dir_row = [](index::Stmt&) -> std::optional<vault::tree::Entry> { return vault::tree::Entry{.is_dir = true}; };
    constexpr const char* kFiles = "SELECT path, mtime_ms, size, id FROM files WHERE path >= ?1";
    constexpr const char* kDirs = "SELECT path FROM dirs WHERE path >= ?1";
    if (under.empty()) {
      auto files = db.prepare(std::string(kFiles) + " ORDER BY path");
      walk(files, std::string(), std::nullopt, file_row);
      auto dirs = db.prepare(std::string(kDirs) + " ORDER BY path");
      walk(dirs, std::string(), std::nullopt, dir_row);
      return;
    }
    // The row of `under` itself, then the rows below it.
    const std::string self(under);
    const std::string below = self + '/', end = self + '0';
    auto one = [&](const char* sql, auto&& row) {
      auto s = db.prepare(sql);
      s.bind(1, self);
      if (s.step())
        if (auto e = row(s)) add(self, *e);
    };
    one("SELECT path, mtime_ms, size, id FROM files WHERE path = ?1", file_row);
    auto files = db.prepare(std::string(kFiles) + " AND path < ?2 ORDER BY path");
    walk(files, below, end, file_row);
    one("SELECT path FROM dirs WHERE path = ?1", dir_row);
    auto dirs = db.prepare(std::string(kDirs) + " AND path < ?2 ORDER BY path");
    walk(dirs, below, end, dir_row);
  });

  std::vector<TreeNode> roots;
  roots.reserve(flat.roots.size());
  for (uint32_t r : flat.roots) roots.push_back(flat.take(r));
  vault::tree::sort_tree(roots);
  return roots;
}

}  // namespace norv
