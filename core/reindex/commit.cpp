// The commit of a sync write batch: syncs every changed folder once, flushes the drive once and
// indexes every touched path in one write transaction, with the links they can alter re-resolved
// once for the whole batch. The two halves also run apart (commit_files, index_batch), for a
// pull that indexes one batch while it makes the next.

#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/index/links.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/pool.hpp"
#include "core/reindex/path.hpp"
#include "core/vault/batch.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/warning.hpp"
#include "core/write/atomic.hpp"

namespace norv {

namespace {

// The folders of the batch synced side by side (each once), then the drive flushed; failures
// are judged in folder order.
void make_durable(const std::string& root, const vault::Batch& batch) {
  const std::vector<std::string> dirs(batch.dirs.begin(), batch.dirs.end());
  std::vector<std::optional<Error>> failed(dirs.size());
  pool::for_each_index(dirs.size(), [&](size_t i) {
    try {
      write::sync_dir(dirs[i]);
    } catch (const Error& e) {
      failed[i] = e;
    }
  });
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (!failed[i]) continue;
    // A folder that a later operation of the batch removed has nothing left to sync.
    struct stat st;
    if (platform::fs::status(dirs[i], st) != 0 && errno == ENOENT) continue;
    throw *failed[i];
  }
  write::full_flush(root);
}

std::vector<reindex::Prepared> prepare_all(const Vault& v, const std::vector<std::string>& paths) {
  return pool::map<reindex::Prepared>(paths.size(), [&](size_t i) { return reindex::prepare_path(v, paths[i]); });
}

void write_batch_rows(Vault& v, const vault::Indexing& job, const std::vector<std::string>& paths,
                      const std::vector<reindex::Prepared>& prepared) {
  v.index().write_tx([&](index::Tx& tx) {
    for (const auto& [from, to] : job.moves) {
      // A row already at the destination is stale: the file there was not on disk before.
      index::Index::remove_path(tx, to, false);
      tx.db().prepare("UPDATE files SET path = ?2 WHERE path = ?1").bind_all(from, to).run();
    }
    for (const auto& p : prepared) reindex::apply_prepared(v, tx, p, false);
    std::vector<std::string> linked;
    for (const auto& p : paths)
      if (!std::string_view(p).starts_with(".norv/")) linked.push_back(p);
    index::links::resolve_links_touching_batch_tx(tx, linked);
  });
}

void batch_not_indexed(Vault& v, const std::vector<std::string>& paths, const std::exception& e) {
  // The files are in place and durable; the watcher re-indexes them once it no longer takes
  // them for own echoes, and the index is marked stale so that the next command catches up
  // even without a watcher.
  vault::emit_warning({"norv_core::vault", "indexing a write batch failed; the watcher reindexes it",
                       {{"err", e.what()}, {"paths", std::to_string(paths.size())}}});
  vault::warn_index_behind(paths.size() == 1 ? "writing " + paths.front() : "writing " + std::to_string(paths.size()) + " files",
                           e.what());
  for (const auto& p : paths) v.forget_echo(p);
}

}  // namespace

// Every touched path in one write transaction, once the files are durable.
void Vault::index_batch(const vault::Indexing& job) {
  const std::vector<std::string> paths(job.paths.begin(), job.paths.end());
  try {
    write_batch_rows(*this, job, paths, prepare_all(*this, paths));
  } catch (const std::exception& e) {
    index_behind(e);
    batch_not_indexed(*this, paths, e);
  }
}

vault::Indexing Vault::commit_files(vault::Batch batch) {
  // A staged write its owner never settled is not part of the batch.
  drop_staged(batch);
  if (batch.dirs.empty() && batch.touched.empty() && batch.moves.empty()) return {};
  make_durable(root_, batch);
  return {std::move(batch.moves), std::move(batch.touched)};
}

void Vault::commit(vault::Batch batch) {
  drop_staged(batch);
  if (batch.dirs.empty() && batch.touched.empty() && batch.moves.empty()) return;

  // The touched files are read and parsed while the folders are made durable: both only read
  // what is on disk already, and nothing reaches the index before the flush is done.
  const std::vector<std::string> paths(batch.touched.begin(), batch.touched.end());
  auto preparing = pool::run_beside([&] { return prepare_all(*this, paths); });
  make_durable(root_, batch);
  const vault::Indexing job{std::move(batch.moves), std::move(batch.touched)};
  try {
    write_batch_rows(*this, job, paths, preparing.get());
  } catch (const std::exception& e) {
    index_behind(e);
    batch_not_indexed(*this, paths, e);
  }
}

}  // namespace norv
