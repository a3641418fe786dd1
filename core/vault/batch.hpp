// The sync write batch: a wave of pulled changes is written, moved and trashed on disk at once,
// then made durable with one flush pass and indexed in one transaction by Vault::commit.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/write/atomic.hpp"

namespace norv::vault {

// Owned by one engine thread, filled only through the Vault's *_in operations and consumed by
// Vault::commit.
struct Batch {
  // File renames (from, to) in call order; their index rows are renamed at commit.
  std::vector<std::pair<std::string, std::string>> moves;
  // Absolute folders whose entries changed; each is synced once at commit.
  std::set<std::string> dirs;
  // Vault paths re-indexed at commit (byte order).
  std::set<std::string> touched;
  // Writes whose temporaries are on disk, waiting for the batch's one flush pass and their
  // guarded rename (Vault::stage_in, flush_staged, finish_staged).
  struct Staged {
    std::string path;      // vault path
    write::Staged file;    // the temporary, its target and the folder it is held in
    std::string expected;  // content hash the target must still hold ("" for no file)
    bool durable = false;
    bool settled = false;  // renamed or dropped
  };
  std::vector<Staged> staged;

  // Adds the parent folder of `abs_path` (when it has one) to dirs and `vault_path` to touched.
  void record(std::string_view abs_path, std::string_view vault_path);
};

// What a durable batch still has to bring into the index (Vault::commit_files, index_batch).
struct Indexing {
  std::vector<std::pair<std::string, std::string>> moves;  // as in Batch
  std::set<std::string> paths;                              // Batch::touched

  bool empty() const { return moves.empty() && paths.empty(); }
  // Adds what a batch made durable after this one holds: indexed at once, they give the same
  // rows (row ids aside) as indexing this one and then `later`.
  void join(Indexing later);
  // Whether indexing it reads or writes the rows of `vault_path`, of a file under that folder or
  // of the folders above it.
  bool touches(std::string_view vault_path) const;
};

}  // namespace norv::vault
