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
#include "core/platform/fs.hpp"
#include "core/platform/memory.hpp"
#include "core/platform/pool.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/walk.hpp"
#include "core/write/atomic.hpp"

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
  if (platform::fs::link_status(v.abs_path(c.path), st) != 0 || !S_ISREG(st.st_mode)) return false;
  return vault::mtime_ms(st) == c.mtime_ms && uint64_t(st.st_size) == c.size;
}

// Whether a row the walk did not find still has its file: one written by another process after
// the walk passed its folder, whose row that process committed before the stamps were read.
bool still_there(const Vault& v, const std::string& path) {
  if (v.ignores().is_ignored(path)) return false;
  struct stat st;
  return platform::fs::link_status(v.abs_path(path), st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Progress terminal_progress(int fd, std::string_view doing) {
  if (!::isatty(fd)) return {};
  auto start = std::chrono::steady_clock::now();
  auto shown = std::make_shared<bool>(false);
  return [fd, start, shown, doing = std::string(doing.substr(0, 32))](uint64_t done, uint64_t total) {
    if (!*shown && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) return;
    char line[96];
    int n = done >= total ? std::snprintf(line, sizeof line, "\r\033[K")
                          : std::snprintf(line, sizeof line, "\r%s %llu/%llu files\033[K", doing.c_str(),
                                          (unsigned long long)done, (unsigned long long)total);
    if (done >= total && !*shown) return;
    *shown = done < total;  // a cleared line is cleared once
    if (n > 0) (void)!::write(fd, line, size_t(n));
  };
}

namespace {

// Per file: the stamps of its stat, side by side; the stat calls dominate a no-change scan. A
// whole stat per file made the table so large that clearing it cost more than the comparison.
// The comparison keeps the walk order. A file's vault path is its path's tail, unless the name
// on disk is not the vault path's own bytes: then it is kept in `renamed_vps`.
struct WalkedFile {
  struct timespec mtim = {};
  int64_t size = 0;
  uint32_t renamed = kNotRenamed;  // its vault path in renamed_vps
  bool ok = false;
};

// The walk of the vault, with its files grouped by folder: each folder is opened once and its
// files are stat'ed by name, so the kernel looks up one name per file instead of every folder on
// its path again.
struct Walked {
  vault::WalkList entries;
  std::vector<WalkedFile> files;
  std::vector<std::string> renamed_vps;
  std::vector<std::vector<size_t>> groups;
  std::vector<size_t> temps;  // temporaries of atomic writes met on the way
  size_t tail_at = 0;  // where a path's tail, relative to the root, starts

  std::string_view vault_path_of(size_t i) const {
    return files[i].renamed != kNotRenamed ? std::string_view(renamed_vps[files[i].renamed])
                                           : entries[i].path.substr(tail_at);
  }
};

// The files whose rows are written: every file on a full pass, else those whose stamps differ
// from their row's.
struct Candidates {
  std::vector<PreparedFile> files;
  std::vector<size_t> stored_at;  // candidates with a row, whose stored hash is read after the walk
  std::set<std::string> seen_dirs;
};

// Written or removed paths whose links may change.
struct LinkWork {
  bool dirty = false;
  std::vector<std::string> paths;
};

Walked walk_by_folder(const Vault& v) {
  Walked w;
  w.entries = vault::walk_parallel(v.root(), v.ignores(), v.root());
  w.files.resize(w.entries.size());
  w.tail_at = v.root().size() + 1;
  std::unordered_map<std::string_view, size_t> group_of;
  for (size_t i = 0; i < w.entries.size(); ++i) {
    const vault::WalkEntry e = w.entries[i];
    if (e.type != vault::FileType::File) continue;
    if (tmp_name(e.path)) {
      w.temps.push_back(i);
      continue;
    }
    const size_t slash = e.path.rfind('/');
    std::string_view dir = std::string_view(e.path).substr(0, slash == std::string::npos ? 0 : slash);
    auto [it, fresh] = group_of.emplace(dir, w.groups.size());
    if (fresh) w.groups.emplace_back();
    w.groups[it->second].push_back(i);
  }
  return w;
}

// Temporaries that writers killed before their rename left behind are removed: nothing else
// ever does, and each holds a whole copy of a file. Only those whose writer is gone, and only
// inside the vault.
void sweep_abandoned_temps(const Vault& v, const Walked& w) {
  for (size_t i : w.temps) {
    const vault::WalkEntry e = w.entries[i];
    try {
      vault::check_parents_inside(v.root(), e.path.substr(w.tail_at));
    } catch (const Error&) {
      continue;
    }
    write::remove_abandoned_temp(std::string(e.path));
  }
}

void stat_folder(const Vault& v, Walked& w, size_t g, std::mutex& renamed_mu) {
  const auto& ig = v.ignores();
  const std::string_view first = w.entries[w.groups[g][0]].path;
  const size_t slash = first.rfind('/');
  int dir_fd = -1;
  if (slash != std::string::npos) {
    const std::string dir = slash == 0 ? std::string("/") : std::string(first.substr(0, slash));
    dir_fd = platform::fs::open_read(dir, O_DIRECTORY);
  }
  for (size_t i : w.groups[g]) {
    const vault::WalkEntry e = w.entries[i];
    WalkedFile& f = w.files[i];
    std::optional<std::string> apart;
    try {
      apart = walked_vault_path_apart(v.root(), e.path);
    } catch (const Error&) {
      continue;
    }
    if (ig.is_ignored(apart ? std::string_view(*apart) : e.path.substr(w.tail_at))) continue;
    if (apart) {
      std::lock_guard<std::mutex> hold(renamed_mu);
      f.renamed = uint32_t(w.renamed_vps.size());
      w.renamed_vps.push_back(std::move(*apart));
    }
    struct stat st;
    const int r = dir_fd >= 0 ? platform::fs::link_status_at(dir_fd, e.c_path() + slash + 1, st)
                              : platform::fs::link_status(e.c_path(), st);
    if (r != 0) continue;
    f.mtim = st.st_mtim;
    f.size = int64_t(st.st_size);
    f.ok = true;
  }
  if (dir_fd >= 0) ::close(dir_fd);
}

// The stored stamps load on this thread while the pool stats the files. Loaded during the walk
// instead, or on a thread of their own, the working sets grew side by side in arenas of their
// own, which raised the peak of a pass over a large vault by a sixth.
index::StampTable stat_while_loading_stamps(const Vault& v, index::Index& ix, Walked& w) {
  std::mutex renamed_mu;
  auto statted = pool::run_beside([&] {
    pool::for_each_index(w.groups.size(), [&](size_t g) { stat_folder(v, w, g, renamed_mu); });
  });
  // Sized by the walk: about one row per file, each the tail of its path.
  size_t walked_files = 0;
  for (const auto& g : w.groups) walked_files += g.size();
  const size_t tails = w.entries.bytes() > w.entries.size() * (w.tail_at + 1)
                           ? w.entries.bytes() - w.entries.size() * (w.tail_at + 1)
                           : 0;
  auto stamps = ix.stamps_without_hashes(walked_files + walked_files / 16, tails + tails / 16);
  statted.get();
  return stamps;
}

// Takes each walked file's row out of `stamps`, which keeps the rows no file was found for.
Candidates find_candidates(const Vault& v, Walked& w, index::StampTable& stamps, bool full, Report& rep) {
  Candidates found;
  const auto& ig = v.ignores();
  // Two names on disk that differ only by their normal form give one vault path: the file that
  // path reads (Vault::abs_path) is indexed, once, with its own stamps.
  std::unordered_set<std::string> shared_paths, indexed_shared;
  for (const auto& f : w.files)
    if (f.ok && f.renamed != kNotRenamed) shared_paths.insert(w.renamed_vps[f.renamed]);
  for (size_t i = 0; i < w.entries.size(); ++i) {
    if (auto d = vault::indexable_dir_of(ig, w.entries[i])) {
      found.seen_dirs.insert(std::move(*d));
      continue;
    }
    if (!w.files[i].ok) continue;
    const std::string_view vp = w.vault_path_of(i);
    std::string shared_abs;  // the file a path that two names share reads
    if (!shared_paths.empty() && shared_paths.count(std::string(vp))) {
      if (!indexed_shared.insert(std::string(vp)).second) continue;
      shared_abs = v.abs_path(std::string(vp));
      struct stat st;
      if (platform::fs::link_status(shared_abs, st) != 0 || !S_ISREG(st.st_mode)) continue;
      w.files[i].mtim = st.st_mtim;
      w.files[i].size = int64_t(st.st_size);
    }
    std::optional<index::StampTable::Stamp> stored = stamps.take(vp);
    ++rep.scanned;
    // The times need no more of the stat than this; the birth time is asked of the file itself.
    struct stat st = {};
    st.st_mtim = w.files[i].mtim;
    const int64_t mt = vault::mtime_ms(st);
    if (!full && stored && stored->mtime_ms == mt && stored->size == w.files[i].size) continue;
    PreparedFile c;
    c.kind = types::vault_file_kind(vp);
    c.path = std::string(vp);
    if (stored) found.stored_at.push_back(found.files.size());
    c.size = uint64_t(w.files[i].size);
    c.mtime_ms = mt;
    c.ctime_ms = vault::ctime_ms(shared_abs.empty() ? std::string(w.entries[i].path) : shared_abs, st);
    found.files.push_back(std::move(c));
  }
  return found;
}

// In a large vault the walk's lists are tens of megabytes, which would otherwise stay resident
// beside the writer's page cache for the rest of the pass. They are freed on a thread of their
// own, which then hands the pages back, so that the writes wait for neither.
std::future<void> free_in_background(Walked w) {
  return pool::run_beside([w = std::move(w)]() mutable {
    w.entries = vault::WalkList();
    std::vector<std::string>().swap(w.renamed_vps);
    std::vector<WalkedFile>().swap(w.files);
    std::vector<std::vector<size_t>>().swap(w.groups);
    platform::trim_free_memory();
  });
}

void read_stored_hashes(index::Index& ix, Candidates& found) {
  std::vector<std::string_view> paths;
  paths.reserve(found.stored_at.size());
  for (size_t i : found.stored_at) paths.push_back(found.files[i].path);
  auto hashes = ix.hashes(paths);
  for (size_t k = 0; k < found.stored_at.size(); ++k) found.files[found.stored_at[k]].old_hash = std::move(hashes[k]);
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
};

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
};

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
};

// The index settings for writing many rows at once, each put back when the pass ends, however
// it ends.
struct BulkWrite {
  DeleteMergeOff merge_off;
  ScatteredIndexesOff indexes_off;
  MergeAtEnd merge_at_end;

  BulkWrite(index::Index& ix, bool full, bool stamps_were_empty, const std::vector<PreparedFile>& cands) {
    if (full && cands.size() > kBatchFiles && !stamps_were_empty) {
      ix.set_delete_merge(0);
      merge_off.ix = &ix;
    }
    // Bytes count as well as files: a few hundred long notes (changelogs, specs) hold tens of
    // thousands of links, and their keys cost the same whatever the count of files.
    uint64_t cand_bytes = 0;
    for (const auto& c : cands) cand_bytes += c.size;
    if (stamps_were_empty && (cands.size() > kBatchFiles || cand_bytes > kScatteredIndexBytes)) {
      ix.drop_scattered_indexes();
      indexes_off.ix = &ix;
    }
    if (stamps_were_empty && cands.size() > kBatchFiles) {
      ix.set_merge_at_end(true);
      merge_at_end.ix = &ix;
    }
  }
};

// Batches end at a count of files or of bytes, the first one soon, so that the writer starts
// while the rest is still being read and parsed.
std::vector<size_t> batch_bounds(const std::vector<PreparedFile>& cands) {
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
  return bounds;
}

// One transaction per batch; a file changed since the walk is left to the pass that follows
// its change.
void write_batch(const Vault& v, index::Index& ix, std::vector<std::optional<PreparedFile>>& batch) {
  ix.write_tx([&](index::Tx& tx) {
    for (auto& p : batch) {
      if (!p) continue;
      const PreparedFile& c = *p;
      if (!unchanged_since_walk(v, c)) {
        p.reset();
        continue;
      }
      if (p->parsed)
        index::Index::upsert(tx, c.path, c.kind, int64_t(c.size), c.mtime_ms, c.ctime_ms, p->hash, *p->parsed, p->text);
      else
        index::Index::restamp(tx, c.path, int64_t(c.size), c.mtime_ms, c.ctime_ms);
    }
  });
}

void report_batch(const std::vector<std::optional<PreparedFile>>& batch, Report& rep, LinkWork& links) {
  for (const auto& p : batch) {
    if (!p) continue;
    if (p->parsed) {
      ++rep.updated;
      if (p->kind != Kind::Config) {
        links.dirty = true;
        if (p->path.rfind(".norv/", 0) != 0) links.paths.push_back(p->path);
      }
    }
    if (!p->old_hash || *p->old_hash != p->hash) rep.changed_paths.push_back(p->path);
  }
}

// Each batch is read and parsed on the pool while the one before it is written.
void write_candidates(const Vault& v, index::Index& ix, const std::vector<PreparedFile>& cands, bool full,
                      const Progress& progress, Report& rep, LinkWork& links) {
  const uint64_t total = cands.size();
  uint64_t written = 0;
  const std::vector<size_t> bounds = batch_bounds(cands);
  std::future<PreparedRange> ahead;
  auto launch = [&](size_t k) {
    size_t begin = bounds[k], end = bounds[k + 1];
    return pool::run_beside([&v, &cands, begin, end, full] { return prepare_range(v, cands, begin, end, full); });
  };
  if (!cands.empty()) ahead = launch(0);
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    const size_t begin = bounds[k];
    auto [batch, why] = ahead.get();
    if (k + 2 < bounds.size()) ahead = launch(k + 1);
    for (size_t i = 0; i < why.size(); ++i)
      if (!why[i].empty()) rep.unreadable.emplace_back(cands[begin + i].path, std::move(why[i]));
    write_batch(v, ix, batch);
    report_batch(batch, rep, links);
    written += batch.size();
    if (progress) progress(written, total);
  }
}

void remove_unseen(const Vault& v, index::Index& ix, const std::vector<std::string>& unseen, Report& rep) {
  if (unseen.empty()) return;
  ix.write_tx([&](index::Tx& tx) {
    for (const auto& path : unseen)
      if (!still_there(v, path) && index::Index::remove_path(tx, path, false)) rep.removed_paths.push_back(path);
  });
}

void resolve_changed_links(index::Index& ix, bool full, const std::vector<std::string>& removed, LinkWork& links) {
  for (const auto& p : removed)
    if (p.rfind(".norv/", 0) != 0) {
      links.dirty = true;
      links.paths.push_back(p);
    }
  if (!links.dirty) return;
  // After a few edits only the links those paths can alter are looked at again (the same
  // answers a whole pass gives); a build, or a change to much of the vault, takes the whole
  // pass, which is cheaper per link.
  if (!full && links.paths.size() <= kTouchedLinkPaths)
    ix.write_tx([&](index::Tx& tx) { index::links::resolve_links_touching_batch_tx(tx, links.paths); });
  else
    ix.resolve_links();
}

void sync_folders(index::Index& ix, std::set<std::string> seen_dirs, Report& rep) {
  auto [added, gone] = ix.sync_dirs("", std::move(seen_dirs));
  rep.changed_paths.insert(rep.changed_paths.end(), added.begin(), added.end());
  rep.removed_paths.insert(rep.removed_paths.end(), gone.begin(), gone.end());
}

void record_build(index::Index& ix, bool full) {
  // A cache written before deletes took their rows off the full-text totals still counts them:
  // a rebuild sets them to what the rows hold, as a fresh index has them.
  if (full) ix.write_tx([](index::Tx& tx) { index::recount_text_totals(tx.db()); });
  ix.set_meta("built_at", std::to_string(int64_t(std::chrono::system_clock::to_time_t(platform::clock::now()))));
  ix.set_meta("renderer_version", kRendererVersion);
}

Report whole_vault_pass(Vault& v, bool full, const Progress& progress, bool sweep_temps) {
  const auto start = std::chrono::steady_clock::now();
  Report rep;
  index::Index& ix = v.index();
  ix.require_writer();

  Walked walk = walk_by_folder(v);
  if (sweep_temps) sweep_abandoned_temps(v, walk);
  index::StampTable stamps = stat_while_loading_stamps(v, ix, walk);
  const bool stamps_were_empty = stamps.empty();
  Candidates found = find_candidates(v, walk, stamps, full, rep);
  // Rows whose files the walk did not find; the table itself is done with, and so is the walk
  // (with nothing to write it goes at the end).
  const std::vector<std::string> unseen = stamps.left();
  stamps = {};
  std::future<void> walk_freed;
  if (!found.files.empty() && walk.entries.size() > kLargeWalk) walk_freed = free_in_background(std::move(walk));
  read_stored_hashes(ix, found);

  BulkWrite bulk(ix, full, stamps_were_empty, found.files);
  LinkWork links;
  write_candidates(v, ix, found.files, full, progress, rep, links);
  remove_unseen(v, ix, unseen, rep);
  bulk.merge_at_end.finish();
  bulk.indexes_off.restore();
  rep.removed = rep.removed_paths.size();
  resolve_changed_links(ix, full, rep.removed_paths, links);

  sync_folders(ix, std::move(found.seen_dirs), rep);
  std::sort(rep.changed_paths.begin(), rep.changed_paths.end());
  std::sort(rep.removed_paths.begin(), rep.removed_paths.end());
  record_build(ix, full);
  rep.ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return rep;
}

}  // namespace

Report whole_vault(Vault& v, bool full, const Progress& progress, bool sweep_temps) {
  try {
    return whole_vault_pass(v, full, progress, sweep_temps);
  } catch (const Error& e) {
    // A damaged database is only a cache: it is moved aside and the vault indexed anew.
    if (!v.index().discard_if_corrupt(e)) throw;
  }
  return whole_vault_pass(v, true, progress, sweep_temps);
}

}  // namespace norv::reindex
