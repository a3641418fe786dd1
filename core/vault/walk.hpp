// Which files belong to the vault: the ignore rules (defaults, the user's `.norv/ignore` lines
// and the allow-list of `.norv/`) and the vault walk that prunes ignored folders on the way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/glob/glob.hpp"

namespace norv::vault {

// A user pattern left out of the rules: its place in the user patterns and why (the "invalid
// ignore pattern" error it gave).
struct SkippedPattern {
  size_t index = 0;
  std::string reason;
};

class Ignores {
 public:
  // A user pattern that does not compile is left out (listed in skipped()): one bad line of a
  // synced file must not stop every command. Error::Invalid ("ignore set") when a set cannot be
  // built.
  static Ignores create(const std::vector<std::string>& user_patterns);
  bool is_ignored(std::string_view vault_path) const;
  bool is_pruned_dir(std::string_view dir) const;
  bool has_negations() const { return has_negations_; }
  const std::vector<SkippedPattern>& skipped() const { return skipped_; }

 private:
  // The compiled sets, built on first use: most commands read the index and never ask.
  struct Sets;
  const Sets& sets() const;
  std::shared_ptr<Sets> sets_;
  bool has_negations_ = false;
  bool has_user_ignores_ = false;
  std::vector<SkippedPattern> skipped_;
};

// The lines of `.norv/ignore` left out, given the line each user pattern came from: (line, why).
std::vector<std::pair<uint32_t, std::string>> skipped_lines(const Ignores& ignores, const std::vector<uint32_t>& lines);

enum class FileType { File, Dir, Symlink, Other };

// One walked entry: views into the storage of the walk that gave it (a WalkList, or the folder
// being read for a visitor), valid while that lives. `path` is followed by a NUL byte.
struct WalkEntry {
  std::string_view path;  // absolute
  std::string_view rel;   // relative to the root, "/"-separated, lossy UTF-8; "" for the root
  FileType type = FileType::Other;
  const char* c_path() const { return path.data(); }
};

// A walk's entries packed in one buffer. A vector of entries that owned two strings each held
// about three times the bytes of the names themselves, tens of megabytes in a large vault.
class WalkList {
 public:
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  WalkEntry operator[](size_t i) const;
  // Copies the entry's bytes in; earlier entries' views may move.
  void push(std::string_view path, std::string_view rel, FileType type);
  void push(const WalkEntry& e) { push(e.path, e.rel, e.type); }
  void reserve(size_t entries, size_t bytes);
  size_t bytes() const { return text_.size(); }

  class iterator {
   public:
    iterator(const WalkList* l, size_t i) : l_(l), i_(i) {}
    WalkEntry operator*() const { return (*l_)[i_]; }
    iterator& operator++() { ++i_; return *this; }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }
   private:
    const WalkList* l_;
    size_t i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, slots_.size()}; }

 private:
  struct Slot {
    uint64_t at = 0;        // the path's first byte in text_
    uint32_t path_len = 0;
    uint32_t rel_len = 0;
    bool rel_apart = false;  // the relative name is stored after the path's NUL, not its tail
    FileType type = FileType::Other;
  };
  std::string text_;
  std::vector<Slot> slots_;
};

// Whether a file at an absolute path belongs to the index of the vault at `root`.
bool is_indexable(std::string_view root, const Ignores& ignores, std::string_view abs_path);

// Depth first from `start` (itself first), in the order the OS lists folders; links are
// reported, never followed; unreadable entries are dropped; pruned folders are skipped.
void walk(std::string_view root, const Ignores& ignores, const std::string& start,
          const std::function<void(const WalkEntry&)>& visit);
WalkList walk(std::string_view root, const Ignores& ignores, const std::string& start);
// The same entries in the same order, folders read side by side on the worker pool.
WalkList walk_parallel(std::string_view root, const Ignores& ignores, const std::string& start);

// Whether a folder gets a row in the index's folder table.
bool is_indexable_dir(const Ignores& ignores, std::string_view dir);
// The entry's vault path when it is a folder that gets a row, else nullopt.
std::optional<std::string> indexable_dir_of(const Ignores& ignores, const WalkEntry& entry);

}  // namespace norv::vault
