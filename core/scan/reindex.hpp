// The whole-vault re-index: walk, compare stamps, read/hash/parse the candidates on the worker
// pool, write them in transactions of at most 1000 files, drop vanished rows, re-resolve links,
// bring folder rows up to date and record the build meta values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"

namespace norv {
class Vault;
}

namespace norv::scan {

// Stored as the index's renderer_version meta value.
inline constexpr const char* kRendererVersion = "6";
inline constexpr size_t kBatchFiles = 1000;

struct Candidate {
  std::string path;
  std::optional<std::string> old_hash;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  int64_t ctime_ms = 0;
  types::Kind kind = types::Kind::Asset;
};

struct PreparedFile {
  Candidate candidate;
  std::string hash;
  // Absent when only the stamps change.
  std::optional<types::ParsedNote> parsed;
  // The text `parsed` was made from, for the trigram row.
  std::string text;
};

struct ReindexReport {
  std::vector<std::string> changed_paths;
  std::vector<std::string> removed_paths;
  uint64_t scanned = 0;
  uint64_t updated = 0;
  uint64_t removed = 0;
  uint64_t ms = 0;
};

// Progress of the write phase: files written so far out of the candidates found. Called on the
// calling thread only.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// A progress sink for a terminal: nothing unless `fd` is a terminal, and nothing until the run
// has taken longer than a moment. The command layer leaves it out for JSON output.
Progress terminal_progress(int fd = 2);

ReindexReport reindex(Vault& v, bool full, const Progress& progress = {});

// Nothing when the file cannot be read (it vanished or is unreadable): it is left out of the run.
std::optional<PreparedFile> prepare_candidate(const Vault& v, const Candidate& c, bool full);

}  // namespace norv::scan
