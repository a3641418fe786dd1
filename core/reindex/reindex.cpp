// Whole-vault re-index. Candidates are prepared one batch ahead on the worker pool while the
// calling thread writes the previous batch, so parsing hides behind the index writes.
#include "core/reindex/reindex.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/index/links.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/memory.hpp"
#include "core/platform/pool.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/walk.hpp"

namespace norv::reindex {

using types::Kind;

namespace {

// Entries of a walk past which its freed lists are handed back to the system before writing.
constexpr size_t kLargeWalk = 20000;
constexpr uint32_t kNotRenamed = UINT32_MAX;

bool tmp_name(std::string_view abs) {
  auto slash = abs.rfind('/');
  return abs.find(".norv-tmp-", slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

// The vault path of a walked file, when it is not the path's own tail (nullopt when it is). The
// walk joins names the folder listing gave to the canonical root, so a path of plain ASCII is its
// own vault path (NFC leaves ASCII as it is); anything else takes the full normalisation.
std::optional<std::string> walked_vault_path_apart(const std::string& root, std::string_view abs) {
  if (abs.size() > root.size() + 1 && abs[root.size()] == '/' && abs.compare(0, root.size(), root) == 0) {
    std::string_view rest(abs);
    rest.remove_prefix(root.size() + 1);
    bool plain = true;
    size_t seg = 0;  // start of the current segment
    for (size_t i = 0; i <= rest.size() && plain; ++i) {
      if (i < rest.size()) {
        const unsigned char ch = static_cast<unsigned char>(rest[i]);
        if (ch >= 0x80 || ch == 0) plain = false;
        if (ch != '/') continue;
      }
      std::string_view part = rest.substr(seg, i - seg);
      if (part.empty() || part == "." || part == "..") plain = false;
      seg = i + 1;
    }
    if (plain) return std::nullopt;
  }
  std::string vp = vault::normalize_path(root, abs);
  if (abs.size() > root.size() && std::string_view(abs).substr(root.size() + 1) == vp) return std::nullopt;
  return vp;
}

struct PreparedRange {
  std::vector<std::optional<PreparedFile>> files;
  std::vector<std::string> why;  // per file, the reason it could not be read ("" when it could)
};

PreparedRange prepare_range(const Vault& v, const std::vector<PreparedFile>& cands, size_t begin, size_t end,
                            bool full) {
  PreparedRange out;
  out.files.resize(end - begin);
  out.why.resize(end - begin);
  pool::for_each_index(end - begin,
                       [&](size_t i) { out.files[i] = prepare_file(v, cands[begin + i], full, &out.why[i]); });
  return out;
}

// Whether the file still has the stamps the walk saw. Checked inside the write transaction:
// when another process rewrote the file since, its own re-index (or the next run, by the row's
// older stamps) indexes it, and the bytes read here must not replace that.
bool unchanged_since_walk(const Vault& v, const PreparedFile& c) {
  struct stat st;
  if (::lstat(v.abs_path(c.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return vault::mtime_ms(st) == c.mtime_ms && uint64_t(st.st_size) == c.size;
}

// Whether a row the walk did not find still has its file: one written by another process after
// the walk passed its folder, whose row that process committed before the stamps were read.
bool still_there(const Vault& v, const std::string& path) {
  if (v.ignores().is_ignored(path)) return false;
  struct stat st;
  return ::lstat(v.abs_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Progress terminal_progress(int fd) {
  if (!::isatty(fd)) return {};
  auto start = std::chrono::steady_clock::now();
  auto shown = std::make_shared<bool>(false);
  return [fd, start, shown](uint64_t done, uint64_t total) {
    if (!*shown && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) return;
    char line[96];
    int n = done >= total ? std::snprintf(line, sizeof line, "\r\033[K")
                          : std::snprintf(line, sizeof line, "\rindexing %llu/%llu files\033[K",
                                          (unsigned long long)done, (unsigned long long)total);
    if (done >= total && !*shown) return;
    *shown = true;
    if (n > 0) (void)!::write(fd, line, size_t(n));
  };
}

namespace {

Report whole_vault_pass(Vault& v, bool full, const Progress& progress) {
  const auto start = std::chrono::steady_clock::now();
  Report rep;
  index::Index& ix = v.index();
  ix.require_writer();

  std::vector<PreparedFile> cands;
  std::vector<size_t> stored_at;  // candidates with a row, whose stored hash is read after the walk
  std::set<std::string> seen_dirs;
  const auto& ig = v.ignores();
  vault::WalkList entries = vault::walk_parallel(v.root(), ig, v.root());
  // Per file: the stamps of its stat, side by side; the stat calls dominate a no-change scan. A
  // whole stat per file made the table so large that clearing it cost more than the comparison.
  // The comparison below keeps the walk order. A file's vault path is its path's tail, unless the
  // name on disk is not the vault path's own bytes: then it is kept in `renamed`.
  struct WalkedFile {
    struct timespec mtim = {};
    int64_t size = 0;
    uint32_t renamed = kNotRenamed;  // its vault path in renamed_vps
    bool ok = false;
  };
  std::vector<WalkedFile> files(entries.size());
  std::vector<std::string> renamed_vps;
  std::mutex renamed_mu;
  const size_t tail_at = v.root().size() + 1;
  auto vault_path_of = [&](size_t i) -> std::string_view {
    return files[i].renamed != kNotRenamed ? std::string_view(renamed_vps[files[i].renamed])
                                           : entries[i].path.substr(tail_at);
  };
  // The files grouped by folder: each folder is opened once and its files are stat'ed by name,
  // so the kernel looks up one name per file instead of every folder on its path again.
  std::vector<std::vector<size_t>> groups;
  {
    std::unordered_map<std::string_view, size_t> group_of;
    for (size_t i = 0; i < entries.size(); ++i) {
      const vault::WalkEntry e = entries[i];
      if (e.type != vault::FileType::File || tmp_name(e.path)) continue;
      const size_t slash = e.path.rfind('/');
      std::string_view dir = std::string_view(e.path).substr(0, slash == std::string::npos ? 0 : slash);
      auto [it, fresh] = group_of.emplace(dir, groups.size());
      if (fresh) groups.emplace_back();
      groups[it->second].push_back(i);
    }
  }
  // The stored stamps load on this thread while the pool stats the files. Loaded during the walk
  // instead, or on a thread of their own, the working sets grew side by side in arenas of their
  // own, which raised the peak of a pass over a large vault by a sixth.
  auto stat_group = [&](size_t g) {
    const std::string_view first = entries[groups[g][0]].path;
    const size_t slash = first.rfind('/');
    int dir_fd = -1;
    if (slash != std::string::npos) {
      const std::string dir = slash == 0 ? std::string("/") : std::string(first.substr(0, slash));
      dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    for (size_t i : groups[g]) {
      const vault::WalkEntry e = entries[i];
      WalkedFile& f = files[i];
      std::optional<std::string> apart;
      try {
        apart = walked_vault_path_apart(v.root(), e.path);
      } catch (const Error&) {
        continue;
      }
      if (ig.is_ignored(apart ? std::string_view(*apart) : e.path.substr(tail_at))) continue;
      if (apart) {
        std::lock_guard<std::mutex> hold(renamed_mu);
        f.renamed = uint32_t(renamed_vps.size());
        renamed_vps.push_back(std::move(*apart));
      }
      struct stat st;
      const int r = dir_fd >= 0 ? ::fstatat(dir_fd, e.c_path() + slash + 1, &st, AT_SYMLINK_NOFOLLOW)
                                : ::lstat(e.c_path(), &st);
      if (r != 0) continue;
      f.mtim = st.st_mtim;
      f.size = int64_t(st.st_size);
      f.ok = true;
    }
    if (dir_fd >= 0) ::close(dir_fd);
  };
  auto statted = std::async(std::launch::async, [&] { pool::for_each_index(groups.size(), stat_group); });
  // Sized by the walk: about one row per file, each the tail of its path.
  size_t walked_files = 0;
  for (const auto& g : groups) walked_files += g.size();
  const size_t tails = entries.bytes() > entries.size() * (tail_at + 1) ? entries.bytes() - entries.size() * (tail_at + 1) : 0;
  auto stamps = ix.stamps_without_hashes(walked_files + walked_files / 16, tails + tails / 16);
  statted.get();
  // Two names on disk that differ only by their normal form give one vault path: the file that
  // path reads (Vault::abs_path) is indexed, once, with its own stamps.
  std::unordered_set<std::string> shared_paths, indexed_shared;
  for (const auto& f : files)
    if (f.ok && f.renamed != kNotRenamed) shared_paths.insert(renamed_vps[f.renamed]);
  const bool stamps_were_empty = stamps.empty();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (auto d = vault::indexable_dir_of(ig, entries[i])) {
      seen_dirs.insert(std::move(*d));
      continue;
    }
    if (!files[i].ok) continue;
    const std::string_view vp = vault_path_of(i);
    std::string shared_abs;  // the file a path that two names share reads
    if (!shared_paths.empty() && shared_paths.count(std::string(vp))) {
      if (!indexed_shared.insert(std::string(vp)).second) continue;
      shared_abs = v.abs_path(std::string(vp));
      struct stat st;
      if (::lstat(shared_abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      files[i].mtim = st.st_mtim;
      files[i].size = int64_t(st.st_size);
    }
    std::optional<index::StampTable::Stamp> stored = stamps.take(vp);
    ++rep.scanned;
    // The times need no more of the stat than this; the birth time is asked of the file itself.
    struct stat st = {};
    st.st_mtim = files[i].mtim;
    const int64_t mt = vault::mtime_ms(st);
    if (!full && stored && stored->mtime_ms == mt && stored->size == files[i].size) continue;
    PreparedFile c;
    c.kind = types::vault_file_kind(vp);
    c.path = std::string(vp);
    if (stored) stored_at.push_back(cands.size());
    c.size = uint64_t(files[i].size);
    c.mtime_ms = mt;
    c.ctime_ms = vault::ctime_ms(shared_abs.empty() ? std::string(entries[i].path) : shared_abs, st);
    cands.push_back(std::move(c));
  }

  // Rows whose files the walk did not find; the table itself is done with.
  const std::vector<std::string> unseen = stamps.left();
  stamps = {};
  // So are the walk's lists: in a large vault they are tens of megabytes, which would otherwise
  // stay resident beside the writer's page cache for the rest of the pass (with nothing to write
  // they go at the end as before). They are freed on a thread of their own, which then hands the
  // pages back, so that the writes wait for neither.
  std::future<void> walk_freed;
  if (!cands.empty() && entries.size() > kLargeWalk)
    walk_freed = std::async(std::launch::async,
                            [e = std::move(entries), f = std::move(files), g = std::move(groups),
                             r = std::move(renamed_vps)]() mutable {
                              e = vault::WalkList();
                              std::vector<std::string>().swap(r);
                              std::vector<WalkedFile>().swap(f);
                              std::vector<std::vector<size_t>>().swap(g);
                              platform::trim_free_memory();
                            });

  {
    std::vector<std::string_view> paths;
    paths.reserve(stored_at.size());
    for (size_t i : stored_at) paths.push_back(cands[i].path);
    auto hashes = ix.hashes(paths);
    for (size_t k = 0; k < stored_at.size(); ++k) cands[stored_at[k]].old_hash = std::move(hashes[k]);
  }

  // Replacing rows that are already stored: see set_delete_merge.
  struct DeleteMergeOff {
    index::Index* ix = nullptr;
    ~DeleteMergeOff() {
      if (!ix) return;
      try {
        ix->set_delete_merge(index::Index::kDefaultDeleteMerge);
      } catch (const Error&) {
        // Only the space of deleted rows is reclaimed later; the rows themselves are sound.
      }
    }
  } merge_off;
  if (full && cands.size() > kBatchFiles && !stamps_were_empty) {
    ix.set_delete_merge(0);
    merge_off.ix = &ix;
  }

  // A first build: see drop_scattered_indexes. They are back before the link pass, which reads
  // them, and before any return.
  struct ScatteredIndexesOff {
    index::Index* ix = nullptr;
    void restore() {
      if (!ix) return;
      index::Index* was = ix;
      ix = nullptr;
      was->make_missing_indexes();
    }
    ~ScatteredIndexesOff() {
      try {
        restore();
      } catch (const Error&) {
        // The next writer to open the index makes them.
      }
    }
  } indexes_off;
  // Bytes count as well as files: a few hundred long notes (changelogs, specs) hold tens of
  // thousands of links, and their keys cost the same whatever the count of files.
  uint64_t cand_bytes = 0;
  for (const auto& c : cands) cand_bytes += c.size;
  if (stamps_were_empty && (cands.size() > kBatchFiles || cand_bytes > kScatteredIndexBytes)) {
    ix.drop_scattered_indexes();
    indexes_off.ix = &ix;
  }

  // A first build of more than a batch merges the full-text segments once, at its end: see
  // set_merge_at_end.
  struct MergeAtEnd {
    index::Index* ix = nullptr;
    void finish() {
      if (!ix) return;
      index::Index* was = ix;
      ix = nullptr;
      was->set_merge_at_end(false);
      was->merge_text_at_once();
    }
    ~MergeAtEnd() {
      // Cut short: the segments written so far merge with the next commits, as ever.
      if (ix) ix->set_merge_at_end(false);
    }
  } merge_at_end;
  if (stamps_were_empty && cands.size() > kBatchFiles) {
    ix.set_merge_at_end(true);
    merge_at_end.ix = &ix;
  }

  bool links_dirty = false;
  std::vector<std::string> linked;  // written or removed paths whose links may change
  const uint64_t total = cands.size();
  uint64_t written = 0;
  // Batches end at a count of files or of bytes, the first one soon, so that the writer starts
  // while the rest is still being read and parsed.
  std::vector<size_t> bounds{0};
  for (size_t i = 0, files = 0, bytes = 0; i < cands.size(); ++i) {
    ++files;
    bytes += cands[i].size;
    const uint64_t byte_cap = bounds.size() == 1 ? kFirstBatchBytes : kBatchBytes;
    if (files == kBatchFiles || bytes >= byte_cap || i + 1 == cands.size()) {
      bounds.push_back(i + 1);
      files = bytes = 0;
    }
  }
  std::future<PreparedRange> ahead;
  auto launch = [&](size_t k) {
    size_t begin = bounds[k], end = bounds[k + 1];
    return std::async(std::launch::async, [&v, &cands, begin, end, full] { return prepare_range(v, cands, begin, end, full); });
  };
  if (!cands.empty()) ahead = launch(0);
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    const size_t begin = bounds[k];
    auto [batch, why] = ahead.get();
    if (k + 2 < bounds.size()) ahead = launch(k + 1);
    for (size_t i = 0; i < why.size(); ++i)
      if (!why[i].empty()) rep.unreadable.emplace_back(cands[begin + i].path, std::move(why[i]));
    ix.write_tx([&, &batch = batch](index::Tx& tx) {
      for (auto& p : batch) {
        if (!p) continue;
        const PreparedFile& c = *p;
        if (!unchanged_since_walk(v, c)) {
          p.reset();
          continue;
        }
        if (p->parsed)
          index::Index::upsert(tx, c.path, c.kind, int64_t(c.size), c.mtime_ms, c.ctime_ms, p->hash, *p->parsed,
                               p->text);
        else
          index::Index::restamp(tx, c.path, int64_t(c.size), c.mtime_ms, c.ctime_ms);
      }
    });
    for (const auto& p : batch) {
      if (!p) continue;
      if (p->parsed) {
        ++rep.updated;
        if (p->kind != Kind::Config) {
          links_dirty = true;
          if (p->path.rfind(".norv/", 0) != 0) linked.push_back(p->path);
        }
      }
      if (!p->old_hash || *p->old_hash != p->hash) rep.changed_paths.push_back(p->path);
    }
    written += batch.size();
    if (progress) progress(written, total);
  }

  if (!unseen.empty()) {
    ix.write_tx([&](index::Tx& tx) {
      for (const auto& path : unseen)
        if (!still_there(v, path) && index::Index::remove_path(tx, path, false)) rep.removed_paths.push_back(path);
    });
  }
  merge_at_end.finish();
  indexes_off.restore();
  rep.removed = rep.removed_paths.size();
  for (const auto& p : rep.removed_paths)
    if (p.rfind(".norv/", 0) != 0) {
      links_dirty = true;
      linked.push_back(p);
    }
  if (links_dirty) {
    // After a few edits only the links those paths can alter are looked at again (the same
    // answers a whole pass gives); a build, or a change to much of the vault, takes the whole
    // pass, which is cheaper per link.
    if (!full && linked.size() <= kTouchedLinkPaths)
      ix.write_tx([&](index::Tx& tx) { index::links::resolve_links_touching_batch_tx(tx, linked); });
    else
      ix.resolve_links();
  }

  auto [added, gone] = ix.sync_dirs("", std::move(seen_dirs));
  rep.changed_paths.insert(rep.changed_paths.end(), added.begin(), added.end());
  rep.removed_paths.insert(rep.removed_paths.end(), gone.begin(), gone.end());
  std::sort(rep.changed_paths.begin(), rep.changed_paths.end());
  std::sort(rep.removed_paths.begin(), rep.removed_paths.end());

  // A cache written before deletes took their rows off the full-text totals still counts them:
  // a rebuild sets them to what the rows hold, as a fresh index has them.
  if (full) ix.write_tx([](index::Tx& tx) { index::recount_text_totals(tx.db()); });
  ix.set_meta("built_at", std::to_string(int64_t(std::chrono::system_clock::to_time_t(platform::clock::now()))));
  ix.set_meta("renderer_version", kRendererVersion);
  rep.ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return rep;
}

}  // namespace

Report whole_vault(Vault& v, bool full, const Progress& progress) {
  try {
    return whole_vault_pass(v, full, progress);
  } catch (const Error& e) {
    // A damaged database is only a cache: it is moved aside and the vault indexed anew.
    if (!v.index().discard_if_corrupt(e)) throw;
  }
  return whole_vault_pass(v, true, progress);
}

}  // namespace norv::reindex
