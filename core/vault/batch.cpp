// The sync write batch: files change on disk at once with only a barrier flush each; the commit
// (core/reindex/commit.cpp) makes them durable and indexes them.
#include "core/vault/batch.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "core/error.hpp"
#include "core/index/dirs.hpp"
#include "core/index/index.hpp"
#include "core/index/links.hpp"
#include "core/platform/fs.hpp"
#include "core/vault/walk.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/warning.hpp"
#include "core/vault/write_lock.hpp"
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"
#include "core/write/trash.hpp"
#include "core/write/within.hpp"

namespace norv {

namespace {

std::string parent_of(std::string_view abs) {
  auto slash = abs.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? std::string("/") : std::string(abs.substr(0, slash));
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Batch paths come from a peer: an absolute path or a ".." segment must not carry a change out
// of the root, and neither may an existing folder inside the vault that is a symbolic link to
// somewhere else.
bool stays_inside(std::string_view vault_path) {
  if (vault_path.empty() || vault_path.front() == '/') return false;
  for (size_t i = 0;;) {
    size_t slash = vault_path.find('/', i);
    std::string_view seg = vault_path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    i = slash + 1;
  }
}

void check_inside(const std::string& root, std::string_view vault_path) {
  if (!stays_inside(vault_path)) throw Error::not_in_vault(vault_path);
  vault::check_parents_inside(root, vault_path);
}

// Never replaces something that appeared at the target after the existence check; the target's
// folder is made when missing. Both folders are reached without leaving the vault.
void rename_no_replace(const std::string& abs_from, const std::string& abs_to, std::string_view to) {
  const int e = write::rename_within(abs_from, abs_to, false);
  if (e == 0) return;
  if (e == EEXIST) throw Error::already_exists(to);
  throw Error::io_errno(abs_from, e);
}

bool is_dir(const std::string& abs) {
  struct stat st;
  return platform::fs::status(abs, st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& abs) {
  struct stat st;
  return platform::fs::link_status(abs, st) == 0;
}

// The folders that the coming change will create for `abs` (deepest first): a new folder's own
// entry lives in its parent, which must be synced too for the file to survive a crash.
std::vector<std::string> missing_parents(const std::string& root, const std::string& abs) {
  std::vector<std::string> out;
  for (std::string d = parent_of(abs); d.size() > root.size() && !exists(d); d = parent_of(d)) out.push_back(d);
  return out;
}

void record_made(vault::Batch& b, const std::vector<std::string>& made) {
  for (const auto& d : made) b.dirs.insert(parent_of(d));
}

// A whole folder moved on disk.
void move_folder(std::string_view to, const std::string& af, const std::string& at) {
  if (exists(at)) throw Error::already_exists(to);
  rename_no_replace(af, at, to);
}

// The rows of a folder moved on disk renamed in one transaction (rows keep their ids), then the
// links that may now point elsewhere re-resolved.
void index_folder_move(Vault& v, std::string_view from, std::string_view to) {
  std::vector<std::pair<std::string, std::string>> pairs;
  v.index().write_tx([&](index::Tx& tx) {
    for (auto& p : index::Index::paths_under(tx, from)) {
      std::string np = std::string(to) + p.substr(from.size());
      // Nothing was at the destination on disk, so any row there is stale.
      index::Index::remove_path(tx, np);
      tx.db().prepare("UPDATE files SET path = ?2 WHERE path = ?1").bind_all(p, np).run();
      pairs.emplace_back(std::move(p), std::move(np));
    }
    index::dirs::remove_under(tx, to);
    tx.db()
        .prepare("UPDATE dirs SET path = ?2 || substr(path, length(?1) + 1)\n"
                 "WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'")
        .bind_all(from, to)
        .run();
    if (vault::is_indexable_dir(v.ignores(), to)) index::dirs::insert(tx, to);
    for (size_t slash = to.find('/'); slash != std::string_view::npos; slash = to.find('/', slash + 1)) {
      std::string_view dir = to.substr(0, slash);
      if (vault::is_indexable_dir(v.ignores(), dir)) index::dirs::insert(tx, dir);
    }
  });
  if (pairs.empty()) return;
  v.index().write_tx([&](index::Tx& tx) {
    for (auto& [a, b] : pairs) {
      index::links::resolve_links_touching_path(tx, a, index::links::kUniqueSuffix);
      index::links::resolve_links_touching_path(tx, b, index::links::kUniqueSuffix);
    }
  });
}

// The rows of a folder moved into the trash removed.
void index_folder_trash(Vault& v, std::string_view path) {
  v.index().write_tx([&](index::Tx& tx) {
    for (auto& p : index::Index::paths_under(tx, path)) index::Index::remove_path(tx, p);
    index::dirs::remove_under(tx, path);
  });
}

// The vault's write lock for this change, unless this thread already holds it (the sync engine
// holds it across its whole decision about one op).
void lock_unless_held(std::optional<vault::WriteLock>& lock, const std::string& root) {
  if (!vault::WriteLock::held_by_this_thread()) lock.emplace(root);
}

std::string current_hash(const std::string& abs) {
  struct stat st;
  return platform::fs::status(abs, st) == 0 ? write::hash_file(abs) : std::string();
}

std::string as_vault_path(const std::string& root, const std::string& abs) {
  try {
    return vault::normalize_path(root, abs);
  } catch (const Error&) {
    return abs;
  }
}

}  // namespace

namespace vault {

void Batch::record(std::string_view abs_path, std::string_view vault_path) {
  std::string parent = parent_of(abs_path);
  if (!parent.empty()) dirs.insert(std::move(parent));
  touched.emplace(vault_path);
}

void Indexing::join(Indexing later) {
  moves.insert(moves.end(), std::make_move_iterator(later.moves.begin()), std::make_move_iterator(later.moves.end()));
  paths.merge(later.paths);
}

bool Indexing::touches(std::string_view path) const {
  if (path.empty()) return !empty();
  if (paths.count(std::string(path))) return true;
  // The paths under the folder `path` sort together, from its name and "/" on.
  const std::string under = std::string(path) + "/";
  auto it = paths.lower_bound(under);
  if (it != paths.end() && starts_with(*it, under)) return true;
  // A folder above `path`.
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (paths.count(std::string(path.substr(0, slash)))) return true;
  return false;
}

}  // namespace vault

std::string Vault::write_in(vault::Batch& batch, std::string_view path, std::string_view bytes,
                            const std::optional<std::string>& expected) {
  if (vault::testing::before_write) vault::testing::before_write(path);
  check_inside(root_, path);
  const std::string abs = abs_path(path);
  const auto made = missing_parents(root_, abs);
  if (!expected) {
    std::string hash = write::write_atomic_with(abs, bytes, write::barrier_flush);
    remember_write(path, hash);
    batch.record(abs, path);
    record_made(batch, made);
    return hash;
  }
  write::Replaced r;
  {
    std::optional<vault::WriteLock> lock;
    lock_unless_held(lock, root_);
    try {
      r = write::write_atomic_expecting(abs, bytes, write::barrier_flush, *expected);
    } catch (const Error& e) {
      if (e.kind() == error::Kind::Changed) throw Error::changed(path, e.current_hash());
      throw;
    }
  }
  remember_write(path, r.hash);
  batch.record(abs, path);
  record_made(batch, made);
  if (r.late) {
    const std::string kept = write::keep_version(root_, path, *r.late);
    vault::emit_warning({"norv_core::vault", "a file changed while a sync batch replaced it; the replaced version is kept",
                         {{"path", std::string(path)}, {"kept", kept}}});
  }
  return r.hash;
}

void Vault::move_in(vault::Batch& batch, std::string_view from, std::string_view to) {
  check_inside(root_, from);
  check_inside(root_, to);
  const std::string af = abs_path(from);
  const std::string at = abs_path(to);
  const auto made = missing_parents(root_, at);
  if (is_dir(af)) {
    move_folder(to, af, at);
    // The folder has moved: an index that cannot follow is caught up later, as after commit.
    try {
      index_folder_move(*this, from, to);
    } catch (const std::exception& e) {
      index_behind(e);
      vault::emit_warning({"norv_core::vault", "indexing a folder move failed; the next command reindexes it",
                           {{"err", e.what()}, {"from", std::string(from)}, {"to", std::string(to)}}});
      vault::warn_index_behind("moving " + std::string(from) + " to " + std::string(to), e);
    }
    record_made(batch, made);
    const std::string prefix = std::string(from) + "/";
    std::vector<std::string> moved;
    for (auto it = batch.touched.lower_bound(prefix); it != batch.touched.end() && starts_with(*it, prefix); ++it)
      moved.push_back(std::string(to) + "/" + it->substr(prefix.size()));
    batch.touched.insert(moved.begin(), moved.end());
    for (auto& [src, dst] : batch.moves)
      if (starts_with(dst, prefix)) dst = std::string(to) + "/" + dst.substr(prefix.size());
    batch.dirs.insert(parent_of(af));
    batch.dirs.insert(parent_of(at));
    return;
  }
  if (!exists(af)) throw Error::no_such_file(from);
  if (exists(at)) throw Error::already_exists(to);
  rename_no_replace(af, at, to);
  batch.moves.emplace_back(from, to);
  batch.record(af, from);
  batch.record(at, to);
  record_made(batch, made);
}

std::string Vault::trash_in(vault::Batch& batch, std::string_view path, const std::optional<std::string>& expected) {
  check_inside(root_, path);
  const std::string abs = abs_path(path);
  const std::string trash_root = root_ + "/.norv/trash";
  const bool had_trash = exists(trash_root);
  std::string dest;
  if (is_dir(abs)) {
    dest = write::trash(root_, abs);
    try {
      index_folder_trash(*this, path);
    } catch (const std::exception& e) {
      index_behind(e);
      vault::emit_warning({"norv_core::vault", "indexing a folder trash failed; the next command reindexes it",
                           {{"err", e.what()}, {"path", std::string(path)}}});
      vault::warn_index_behind("trashing " + std::string(path), e);
    }
    batch.dirs.insert(parent_of(abs));
  } else {
    if (!exists(abs)) throw Error::no_such_file(path);
    {
      std::optional<vault::WriteLock> lock;
      if (expected) {
        lock_unless_held(lock, root_);
        const std::string current = current_hash(abs);
        if (current != *expected) throw Error::changed(path, current);
      }
      dest = write::trash(root_, abs);
    }
    batch.record(abs, path);
  }
  batch.dirs.insert(parent_of(dest));
  // The day's folder may be new, and on a first trash the trash folder too.
  batch.dirs.insert(trash_root);
  if (!had_trash) batch.dirs.insert(parent_of(trash_root));
  return as_vault_path(root_, dest);
}

size_t Vault::stage_in(vault::Batch& batch, std::string_view path, std::string_view bytes, std::string expected) {
  check_inside(root_, path);
  const std::string abs = abs_path(path);
  const auto made = missing_parents(root_, abs);
  write::Staged w = write::stage_atomic(abs, bytes);
  record_made(batch, made);
  batch.staged.push_back({std::string(path), std::move(w), std::move(expected)});
  return batch.staged.size() - 1;
}

void Vault::flush_staged(vault::Batch& batch) {
  std::vector<const write::Staged*> pending;
  for (const auto& s : batch.staged)
    if (!s.settled && !s.durable) pending.push_back(&s.file);
  write::flush_staged(pending);
  for (auto& s : batch.staged)
    if (!s.settled) s.durable = true;
}

std::string Vault::finish_staged(vault::Batch& batch, size_t entry) {
  vault::Batch::Staged& s = batch.staged.at(entry);
  if (s.settled) throw Error::invalid("batch", "a staged write was settled twice");
  // Never a rename of bytes that are not on stable storage yet.
  if (!s.durable) flush_staged(batch);
  write::Replaced r;
  {
    std::optional<vault::WriteLock> lock;
    lock_unless_held(lock, root_);
    s.settled = true;
    try {
      r = write::finish_staged(s.file, s.expected);
    } catch (const Error& e) {
      if (e.kind() == error::Kind::Changed) throw Error::changed(s.path, e.current_hash());
      throw;
    }
  }
  remember_write(s.path, r.hash);
  batch.record(s.file.target, s.path);
  if (r.late) {
    const std::string kept = write::keep_version(root_, s.path, *r.late);
    vault::emit_warning({"norv_core::vault", "a file changed while a sync batch replaced it; the replaced version is kept",
                         {{"path", s.path}, {"kept", kept}}});
  }
  return r.hash;
}

void Vault::drop_staged(vault::Batch& batch, size_t from) {
  for (size_t i = from; i < batch.staged.size(); ++i) {
    auto& s = batch.staged[i];
    if (s.settled) continue;
    write::drop_staged(s.file);
    s.settled = true;
  }
}

bool Vault::remove_in(vault::Batch& batch, std::string_view path, std::string_view expected) {
  check_inside(root_, path);
  const std::string abs = abs_path(path);
  {
    std::optional<vault::WriteLock> lock;
    lock_unless_held(lock, root_);
    const std::string current = current_hash(abs);
    if (current.empty() || current != expected) return false;
    if (int e = write::remove_within(abs)) throw Error::io_errno(abs, e);
  }
  batch.record(abs, path);
  return true;
}

bool Vault::holds(std::string_view path) const {
  if (!stays_inside(path)) throw Error::not_in_vault(path);
  struct stat st;
  return platform::fs::status(abs_path(path), st) == 0;
}

std::string Vault::hash_of(std::string_view path) const {
  if (!stays_inside(path)) throw Error::not_in_vault(path);
  return write::hash_file(abs_path(path));
}

int64_t Vault::modified_ms(std::string_view path) const {
  if (!stays_inside(path)) throw Error::not_in_vault(path);
  struct stat st;
  if (platform::fs::status(abs_path(path), st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t secs = st.st_mtim.tv_sec;
  if (secs > max / 1000) return max;
  const int64_t ms = secs * 1000;
  const int64_t extra = st.st_mtim.tv_nsec / 1000000;
  return ms > max - extra ? max : ms + extra;
}

std::string Vault::keep_version(std::string_view path, std::string_view bytes) {
  if (!stays_inside(path)) throw Error::not_in_vault(path);
  return write::keep_version(root_, path, bytes);
}

void Vault::touch_in(vault::Batch& batch, std::string_view path) {
  // A path that names something outside the root cannot be indexed; reading it would leak.
  if (stays_inside(path)) batch.touched.emplace(path);
}

}  // namespace norv
