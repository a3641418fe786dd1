// Per-path and subtree re-index: prepare (read, hash, parse; no write lock) and apply (rows
// written in the caller's transaction, the stored hash checked again there).
#include "core/reindex/path.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "core/error.hpp"
#include "core/index/dirs.hpp"
#include "core/index/index.hpp"
#include "core/index/links.hpp"
#include "core/parse/note.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/names.hpp"
#include "core/vault/walk.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"

namespace norv::reindex {

using types::Kind;

const std::string& Prepared::path() const {
  return std::visit([](const auto& x) -> const std::string& { return x.path; }, value);
}

namespace {

std::optional<std::string> stored_hash(index::Connection& db, std::string_view path) {
  auto st = db.prepare("SELECT hash FROM files WHERE path = ?1");
  st.bind(1, path);
  if (!st.step()) return std::nullopt;
  return st.col_text(0);
}

// Whether the stored row was parsed as `kind`. A rename can change the kind with the bytes
// unchanged (note.md to note): the row must then be parsed anew, not only restamped.
bool stored_as(index::Connection& db, std::string_view path, Kind kind) {
  auto st = db.prepare("SELECT kind FROM files WHERE path = ?1");
  st.bind(1, path);
  return st.step() && st.col_text(0) == types::kind_name(kind);
}

// Whether the file or one of its folders below the root is a symbolic link.
bool through_link(const std::string& root, std::string_view path) {
  std::string at = root;
  size_t i = 0;
  for (;;) {
    size_t slash = path.find('/', i);
    at += '/';
    at.append(path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
    struct stat st;
    if (platform::fs::link_status(at, st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    if (slash == std::string_view::npos) return false;
    i = slash + 1;
  }
}

}  // namespace

Prepared prepare_path(const Vault& v, std::string_view path, bool written) {
  if (v.ignores().is_ignored(path)) return {Prepared::Gone{std::string(path)}};
  const std::string abs = v.abs_path(path);
  struct stat st;
  if (platform::fs::status(abs, st) != 0) return {Prepared::Gone{std::string(path)}};
  // The vault walk never follows a link, so a file reached through one is not indexed either.
  if (through_link(v.root(), path)) return {Prepared::Gone{std::string(path)}};
  PreparedFile f;
  f.path = std::string(path);
  f.kind = types::vault_file_kind(path);
  IndexRead r = read_for_index(abs, f.kind);
  if (platform::fs::status(abs, st) != 0) throw Error::io_errno(abs, errno);
  f.size = uint64_t(st.st_size);
  f.mtime_ms = vault::mtime_ms(st);
  f.ctime_ms = vault::ctime_ms(abs, st);
  f.hash = std::move(r.hash);
  if (written) {
    fill_content(f, std::move(r.bytes));
    return {std::move(f)};
  }
  bool same_kind = false;
  f.old_hash = v.index().with_reader([&](index::Connection& db) -> std::optional<std::string> {
    auto st = db.prepare("SELECT hash, kind FROM files WHERE path = ?1");
    st.bind(1, path);
    if (!st.step()) return std::nullopt;
    same_kind = st.col_text(1) == types::kind_name(f.kind);
    return st.col_text(0);
  });
  if (!f.old_hash || *f.old_hash != f.hash || !same_kind) fill_content(f, std::move(r.bytes));
  return {std::move(f)};
}

Prepared prepare_bytes(const Vault&, std::string_view path, std::string bytes, std::string hash) {
  PreparedFile f;
  f.path = std::string(path);
  f.kind = types::vault_file_kind(path);
  f.hash = std::move(hash);
  std::optional<std::string> text;
  if (!streams_for_index(f.kind)) text = std::move(bytes);
  fill_content(f, std::move(text));
  return {std::move(f)};
}

void apply_prepared(const Vault& v, index::Tx& tx, const Prepared& p, bool resolve_links) {
  if (const auto* g = std::get_if<Prepared::Gone>(&p.value)) {
    index::Index::remove_path(tx, g->path, resolve_links);
    return;
  }
  const auto& f = std::get<PreparedFile>(p.value);
  for (size_t slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1)) {
    std::string_view dir(f.path.data(), slash);
    if (vault::is_indexable_dir(v.ignores(), dir)) index::dirs::insert(tx, dir);
  }
  auto old = stored_hash(tx.db(), f.path);
  // The same path and kind keep their row id, so only the file's own links need resolving.
  const bool in_place = old && stored_as(tx.db(), f.path, f.kind);
  if (in_place && *old == f.hash) {
    index::Index::restamp(tx, f.path, int64_t(f.size), f.mtime_ms, f.ctime_ms);
    return;
  }
  PreparedFile reread;
  const PreparedFile* ready = &f;
  if (!f.parsed) {
    // Another writer changed the row since the prepare: index the prepared bytes only when the
    // file still holds them, so rows never mix two versions.
    IndexRead again = read_for_index(v.abs_path(f.path), f.kind);
    if (again.hash != f.hash) return;
    reread.kind = f.kind;
    fill_content(reread, std::move(again.bytes));
    ready = &reread;
  }
  index::Index::upsert(tx, f.path, f.kind, int64_t(f.size), f.mtime_ms, f.ctime_ms, f.hash, *ready->parsed,
                       ready->text);
  if (resolve_links && f.kind != Kind::Config) {
    if (in_place) index::links::resolve_own_links(tx, f.path);
    else index::links::resolve_links_touching_path(tx, f.path, index::links::kUniqueSuffix);
  }
}

}  // namespace norv::reindex

namespace norv {

// The handle's own re-index after a write, move or trash.
void Vault::reindex_path(std::string_view path, bool written) {
  try {
    reindex::Prepared p = reindex::prepare_path(*this, path, written);
    index_->write_tx([&](index::Tx& tx) { reindex::apply_prepared(*this, tx, p, true); });
  } catch (const Error& e) {
    // The row stays behind the file: the next command that reads the index catches up first.
    // A damaged database is set aside here already, so that it does not fail every later write.
    index_behind(e);
    throw;
  }
}

bool Vault::reindex_beside(std::string_view path, std::string bytes, const std::function<bool()>& placed) {
  if (ignores_.is_ignored(path)) return false;
  struct NotPlaced {};
  try {
    std::string hash = write::hash_bytes(bytes);
    const reindex::Prepared p = reindex::prepare_bytes(*this, path, std::move(bytes), hash);
    const types::Kind kind = std::get<reindex::PreparedFile>(p.value).kind;
    const std::string abs = abs_path(path);
    index_->write_tx([&](index::Tx& tx) {
      reindex::apply_prepared(*this, tx, p, true);
      tx.flush_text();
      if (!placed()) throw NotPlaced{};
      // The rows name the file only while it holds these bytes, read back as the usual
      // re-index reads them; its stamps are those of the file in place.
      struct stat st;
      if (platform::fs::status(abs, st) != 0 || reindex::through_link(root_, path)) throw NotPlaced{};
      if (reindex::read_for_index(abs, kind).hash != hash) throw NotPlaced{};
      if (platform::fs::status(abs, st) != 0) throw NotPlaced{};
      index::Index::restamp(tx, path, int64_t(st.st_size), vault::mtime_ms(st), vault::ctime_ms(abs, st));
    });
    return true;
  } catch (const NotPlaced&) {
  } catch (const std::exception&) {
    // The caller's usual re-index meets the same failure and reports it.
  }
  return false;
}

void Vault::index_behind(const std::exception& e) {
  const auto* err = dynamic_cast<const Error*>(&e);
  if (!err || !index_->discard_if_corrupt(*err)) index_->mark_stale();
}

reindex::TreeChanges Vault::reindex_tree(std::string_view path) {
  reindex::TreeChanges out;
  const std::string abs = abs_path(path);
  struct stat st;
  if (platform::fs::status(abs, st) != 0) {
    if (path.empty()) return out;
    index_->write_tx([&](index::Tx& tx) {
      if (index::Index::remove_path(tx, path)) out.removed.emplace_back(path);
      for (auto& p : index::Index::paths_under(tx, path))
        if (index::Index::remove_path(tx, p)) out.removed.push_back(p);
    });
    auto [added, gone] = index_->sync_dirs(path, {});
    out.removed.insert(out.removed.end(), added.begin(), added.end());
    out.removed.insert(out.removed.end(), gone.begin(), gone.end());
    return out;
  }
  if (!S_ISDIR(st.st_mode)) {
    reindex_path(path);
    out.changed.emplace_back(path);
    return out;
  }
  auto stamps = index_->stamps_under(path);
  std::set<std::string> seen;
  std::set<std::string, std::less<>> done;  // paths two names on disk can give
  vault::walk(root_, ignores_, abs, [&](const vault::WalkEntry& e) {
    if (auto d = vault::indexable_dir_of(ignores_, e)) {
      seen.insert(std::move(*d));
      return;
    }
    if (e.type != vault::FileType::File) return;
    auto slash = e.path.rfind('/');
    if (e.path.find(".norv-tmp-", slash == std::string::npos ? 0 : slash + 1) != std::string::npos) return;
    std::string vp;
    try {
      vp = vault::normalize_path(root_, e.path);
    } catch (const Error&) {
      return;
    }
    if (ignores_.is_ignored(vp) || (!platform::names::only_itself(vp) && !done.insert(vp).second)) return;
    struct stat fst;
    if (platform::fs::link_status(e.c_path(), fst) != 0) return;
    auto it = stamps.find(vp);
    if (it != stamps.end()) {
      bool same = it->second.mtime_ms == vault::mtime_ms(fst) && it->second.size == int64_t(fst.st_size);
      stamps.erase(it);
      if (same) return;
    }
    try {
      reindex_path(vp);
      out.changed.push_back(vp);
    } catch (const Error&) {
      // One unreadable or unindexable file leaves its rows as they were; the walk goes on.
    }
  });
  if (!stamps.empty()) {
    index_->write_tx([&](index::Tx& tx) {
      for (auto& [p, _] : stamps)
        if (index::Index::remove_path(tx, p)) out.removed.push_back(p);
    });
  }
  auto [added, gone] = index_->sync_dirs(path, std::move(seen));
  out.changed.insert(out.changed.end(), added.begin(), added.end());
  out.changed.insert(out.changed.end(), gone.begin(), gone.end());
  return out;
}

}  // namespace norv
