// Planning: the difference between the files the index lists and the scope's last synced path
// states, as the file operations of the next commit, with the blobs they introduce, the state
// each op leads to, and the files left out and why. Also the wire form of a file operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/crypto/keys.hpp"
#include "proto/frames.hpp"
#include "sync/keys.hpp"
#include "sync/scope.hpp"
#include "sync/state.hpp"
#include "sync/state_records.hpp"

namespace norv {
class Vault;
}

namespace norv::sync::plan {

using state::BlobSource;
using state::FileOp;
using state::Outcome;
using state::PathState;

inline constexpr uint64_t kChunkedFrom = 1048576;

struct LocalFile {
  std::string path;
  std::string remote;
  std::string hash;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  int64_t ctime_ms = 0;
};

enum class SkipReason : uint8_t { TooBig = 0, AwaitingFirstPull = 1, Unreadable = 2, Deferred = 3, RefusedName = 4 };
std::string_view text_of(SkipReason r);

struct Skip {
  std::string path;
  SkipReason reason = SkipReason::Deferred;
  // Which rule a refused name breaks; empty for the other reasons.
  std::string detail;
  bool operator==(const Skip&) const = default;
};

struct LocalPlan {
  std::vector<FileOp> ops;
  std::vector<BlobSource> sources;
  std::vector<Outcome> outcomes;
  std::string fingerprint;
  std::vector<Skip> skips;
  std::vector<std::pair<Cid, crypto::Bytes>> blobs;
  bool more = false;
};

struct Change {
  enum class Kind { Delete, Move, Put };
  Kind kind = Kind::Put;
  LocalFile file;                   // Move, Put
  std::optional<PathState> prev;    // Delete (the vanished state), Move (its old state), Put (previous, if any)
  state::Uuid path_id{};            // Put
  state::OpKind op = state::OpKind::Put;  // Put: put or mv
};

// The keys one plan seals names and makes content ids under, and the epoch its ops carry.
struct PlanKeys {
  const Crypto& crypto;
  const VaultKeys& keys;
  uint32_t epoch = 0;
};

// Every row of the index's files table in path order; throws sync::error::Error.
std::vector<LocalFile> local_files(Vault& vault);
bool is_seed(Vault& vault, const LocalFile& f);

struct Pairing {
  std::vector<PathState> vanished;
  std::vector<std::pair<LocalFile, PathState>> pairs;
  std::vector<LocalFile> fresh;
};
Pairing pair_renames(std::vector<PathState> vanished, std::vector<LocalFile> fresh);

struct Built {
  FileOp op;
  Outcome outcome;
  std::vector<BlobSource> sources;
  std::optional<std::pair<Cid, crypto::Bytes>> blob;
  uint64_t read = 0;
};
// Throws the core error of a failed read.
Built build_op(Vault& vault, const PlanKeys& keys, const state::Uuid& path_id, const LocalFile& file, state::OpKind kind,
               const PathState* prev, const PathState* reused);

std::string fingerprint_of(const std::vector<FileOp>& ops);

// One row of the index's files listing as planning reads it.
struct Listed {
  std::string path;
  std::string hash;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  int64_t ctime_ms = 0;
};
// The files listing of the last plan and the index generation it was read at: a later plan
// while the index is at that generation walks it instead of reading every row again (a first
// push plans once per commit over the whole vault).
struct Listing {
  uint64_t generation = 0;
  bool filled = false;
  // Kept from the second plan on: most cycles plan once, and keeping the rows would cost them.
  bool planned = false;
  std::vector<Listed> rows;
};

// The order a read of the files table put its rows in to list them by path. While the table
// gives the same number of rows and that order still lists their paths strictly ascending, it is
// the path order of the rows again (a file edited in place keeps its row), so no row is looked
// up by path.
struct RowOrder {
  std::vector<uint32_t> rows;
};

// The files table read ahead of planning (a cycle reads it right after its re-index, both while
// its first pull mostly waits for the server), with the index generation read before the rows.
// Planning takes the rows while the index is still at that generation, and reads anew otherwise.
struct Scanned;
struct FilesRead;
struct ReadAhead {
  std::shared_ptr<const FilesRead> rows;  // none when the read failed
};
// Read on the calling thread (a cycle's is its re-index's thread, off the engine's).
ReadAhead read_ahead(Vault& vault);

// The whole planning run over `st` (only its `reserved` changes); throws sync::error::Error.
// With `listing`, the listing is taken from it while it is current, and kept in it otherwise;
// with `order`, the rows' last order is tried first and the order found is kept in it; with
// `ahead`, its rows are taken while they are current (it is used up either way).
LocalPlan plan(Vault& vault, state::State& st, const PlanKeys& keys, const scope::Scope& scope, uint64_t max_ops,
               uint64_t max_bytes, Listing* listing = nullptr, RowOrder* order = nullptr, ReadAhead* ahead = nullptr);

int64_t wall_ms();

}  // namespace norv::sync::plan
