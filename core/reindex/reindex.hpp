// Re-indexing keeps the index in step with the vault's files: ignore rules and walk (walk.hpp),
// one file read and parsed (prepare.hpp), one path or subtree (path.hpp), the whole vault (here)
// and readiness before a read (ready.hpp). No row mixes two versions of a file.
//
// The whole-vault pass: walk, compare stamps, read/hash/parse the candidates on the worker pool,
// write them in transactions of at most 1000 files, drop vanished rows, re-resolve links, bring
// folder rows up to date and record the build meta values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/reindex/prepare.hpp"

namespace norv {
class Vault;
}

namespace norv::reindex {

// Stored as the index's renderer_version meta value.
inline constexpr const char* kRendererVersion = "6";
inline constexpr size_t kBatchFiles = 1000;
// A batch also ends once it holds this many bytes (the first one sooner).
inline constexpr uint64_t kBatchBytes = 8u << 20;
inline constexpr uint64_t kFirstBatchBytes = 1u << 20;
// A first build of more bytes than this builds the scattered indexes after its rows.
inline constexpr uint64_t kScatteredIndexBytes = 4u << 20;
// Up to this many written or removed paths, an incremental pass re-resolves only their links.
inline constexpr size_t kTouchedLinkPaths = 1000;

struct Report {
  std::vector<std::string> changed_paths;
  std::vector<std::string> removed_paths;
  uint64_t scanned = 0;
  uint64_t updated = 0;
  uint64_t removed = 0;
  uint64_t ms = 0;
  // Files left out because they could not be read: vault path and the system's reason.
  std::vector<std::pair<std::string, std::string>> unreadable;
};

// Progress of the write phase: files written so far out of the candidates found. Called on the
// calling thread only.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// A progress sink for a terminal: nothing unless `fd` is a terminal, and nothing until the run
// has taken longer than a moment; "<doing> <done>/<total> files". The command layer leaves it
// out for JSON output.
Progress terminal_progress(int fd = 2, std::string_view doing = "indexing");

// With `sweep_temps` (the `index` command) the temporaries that killed writers left in the vault
// are removed on the way; `check` reports them otherwise.
Report whole_vault(Vault& v, bool full, const Progress& progress = {}, bool sweep_temps = false);

}  // namespace norv::reindex
