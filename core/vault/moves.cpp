// Moving and trashing files and folders: the disk changes first, then the index follows at once
// (a move keeps each file's row and only changes its path; a trash drops the rows).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/index/dirs.hpp"
#include "core/platform/fs.hpp"
#include "core/vault/walk.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/warning.hpp"
#include "core/vault/write_lock.hpp"
#include "core/write/hash.hpp"
#include "core/write/trash.hpp"
#include "core/write/within.hpp"

namespace norv {

namespace {

// The same file under a name that differs only in letter case: on a case-insensitive file
// system `to` already "exists" as `from` itself, and the rename must still go ahead.
bool case_only_rename(std::string_view from, std::string_view to, const struct stat& a, const struct stat& b) {
  return from != to && a.st_dev == b.st_dev && a.st_ino == b.st_ino && text::to_lower(from) == text::to_lower(to);
}

// A refused rename names the folder that refused it: the one it goes into when that one may not
// be written, else the file's own.
Error rename_failure(const std::string& from, const std::string& to, int err) {
  if (err == EACCES || err == EPERM || err == EROFS) {
    const size_t slash = to.find_last_of('/');
    const std::string into = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    if (platform::fs::can_access(into, W_OK | X_OK) != 0) return Error::io_errno(into, err);
  }
  return Error::io_errno(from, err);
}

// Renames without replacing: a file that appeared at `to` since the existence check stays. Both
// folders are held open, reached without leaving the vault, so a folder swapped for a link
// meanwhile carries nothing out of it.
void rename_no_replace(const std::string& from, const std::string& to, std::string_view to_vault, bool same_file) {
  int err = write::rename_within(from, to, same_file);
  if (err == 0) return;
  if (err == EEXIST) throw Error::already_exists(to_vault);
  throw rename_failure(from, to, err);
}

// Rows left at the destination by a stale index would make the path update collide; the file
// they describe is gone (the destination was free on disk), so they go first.
void drop_stale_rows(index::Tx& tx, std::string_view to) {
  for (const auto& p : index::Index::paths_under(tx, to)) index::Index::remove_path(tx, p);
  index::Index::remove_path(tx, to);
}

void rename_row(index::Tx& tx, std::string_view from, std::string_view to) {
  tx.db().prepare("UPDATE files SET path = ?2 WHERE path = ?1").bind_all(from, to).run();
}


// Changed (path, current hash) unless the file's hash is `expected` (a missing file: "").
void expect_hash(std::string_view path, const std::string& abs, const std::string& expected) {
  struct stat st;
  std::string current = platform::fs::status(abs, st) == 0 ? write::hash_file(abs) : std::string();
  if (current != expected) throw Error::changed(path, current);
}

}  // namespace

void Vault::move_path(std::string_view from, std::string_view to, const std::optional<std::string>& if_match) {
  const std::string abs_from = abs_path(from);
  const std::string abs_to = abs_path(to);
  vault::check_parents_inside(root_, from);
  vault::check_parents_inside(root_, to);

  // The checks and the rename as one step for every norv writer; the index follows unlocked.
  std::optional<vault::WriteLock> lock(std::in_place, root_);
  if (if_match) expect_hash(from, abs_from, *if_match);
  struct stat from_st;
  if (platform::fs::status(abs_from, from_st) != 0) throw Error::no_such_file(from);
  struct stat to_st;
  bool same_file = false;
  if (platform::fs::link_status(abs_to, to_st) == 0) {
    struct stat from_l;
    same_file = platform::fs::link_status(abs_from, from_l) == 0 && case_only_rename(from, to, from_l, to_st);
    if (!same_file) throw Error::already_exists(to);
  }
  const bool is_dir = S_ISDIR(from_st.st_mode);

  rename_no_replace(abs_from, abs_to, to, same_file);
  lock.reset();
  // The move on disk is done; whatever fails below leaves the files where they now are and
  // marks the index stale, so that the next command catches it up. The move itself succeeded,
  // as a write whose re-index fails has.
  try {
    if (!is_dir) {
      index_->write_tx([&](index::Tx& tx) {
        if (!same_file) drop_stale_rows(tx, to);
        rename_row(tx, from, to);
      });
      reindex_path(to);
      index_->resolve_links_touching(from);
      index_->resolve_links_touching(to);
      return;
    }

    std::vector<std::pair<std::string, std::string>> moved;
    index_->write_tx([&](index::Tx& tx) {
      std::vector<std::string> under = index::Index::paths_under(tx, from);
      if (!same_file) drop_stale_rows(tx, to);
      for (const auto& p : under) {
        std::string np = std::string(to) + p.substr(from.size());
        rename_row(tx, p, np);
        moved.emplace_back(p, std::move(np));
      }
      index::dirs::remove_under(tx, to);
      tx.db()
          .prepare(
              "UPDATE dirs SET path = ?2 || substr(path, length(?1) + 1)\n"
              "WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'")
          .bind_all(from, to)
          .run();
      std::string_view t = to;
      for (size_t slash = t.find('/'); slash != std::string_view::npos; slash = t.find('/', slash + 1)) {
        std::string_view dir = t.substr(0, slash);
        if (vault::is_indexable_dir(ignores_, dir)) index::dirs::insert(tx, dir);
      }
      if (vault::is_indexable_dir(ignores_, to)) index::dirs::insert(tx, to);
    });
    for (const auto& [old_path, new_path] : moved) {
      index_->resolve_links_touching(old_path);
      index_->resolve_links_touching(new_path);
    }
  } catch (const std::exception& e) {
    index_behind(e);
    vault::emit_warning({"norv_core::vault", "indexing a move failed; the next command reindexes it",
                         {{"err", e.what()}, {"from", std::string(from)}, {"to", std::string(to)}}});
    vault::warn_index_behind("moving " + std::string(from) + " to " + std::string(to), e);
  }
}

std::string Vault::trash(std::string_view path, const std::optional<std::string>& if_match) {
  const std::string abs = abs_path(path);
  vault::check_parents_inside(root_, path);
  std::string dest;
  bool is_dir;
  {
    vault::WriteLock lock(root_);
    if (if_match) expect_hash(path, abs, *if_match);
    struct stat st;
    if (platform::fs::status(abs, st) != 0) throw Error::no_such_file(path);
    is_dir = S_ISDIR(st.st_mode);
    dest = write::trash(root_, abs);
  }
  try {
    index_->write_tx([&](index::Tx& tx) {
      if (is_dir) {
        for (const auto& p : index::Index::paths_under(tx, path)) index::Index::remove_path(tx, p);
        index::dirs::remove_under(tx, path);
      } else {
        index::Index::remove_path(tx, path);
      }
    });
  } catch (const std::exception& e) {
    // The file is in the trash already, so the trash succeeded: the next command catches the
    // index up.
    index_behind(e);
    vault::emit_warning({"norv_core::vault", "indexing a trash failed; the next command reindexes it",
                         {{"err", e.what()}, {"path", std::string(path)}}});
    vault::warn_index_behind("trashing " + std::string(path), e);
  }
  try {
    return vault::normalize_path(root_, dest);
  } catch (const Error&) {
    return dest;
  }
}

}  // namespace norv
