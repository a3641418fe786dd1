// The sync state of one scope: the record, its file under `.norv/sync/` (a broken or
// foreign-version file is set aside, a file copied from another vault folder is taken over
// under a new device identity), and the in-memory operations the sync engine uses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/uuid/uuid.hpp"
#include "sync/state_records.hpp"

namespace norv::sync::state {

struct State {
  uint32_t version = 1;
  Uuid device_id{};
  std::string origin;
  // The machine the state was last kept on (see machine_mark); none where the system keeps no
  // machine id. A folder copied whole to another machine at the same path carries this device's
  // identity along: this tells the copy, which then takes an identity of its own.
  std::optional<std::string> machine;
  int64_t last_seq = 0;
  bool rebound = false;
  std::map<std::string, PathState> paths;
  std::optional<Pending> pending;
  std::optional<PushBlock> push_block;
  std::map<std::string, Blocked> blocked;
  // Keyed by the op's path id in text form.
  std::map<std::string, Dropped> dropped;
  // Ops set aside (their content came damaged) that the next run tries again, in seq order.
  std::vector<AsideOp> set_aside_ops;
  // Files here not uploaded for a name other devices cannot hold, with why, by path.
  std::map<std::string, std::string> refused_names;
  std::vector<ConflictRecord> conflicts;
  std::vector<ResolvedRecord> resolved;
  std::map<std::string, Uuid> reserved;
  uint64_t storage_used = 0;
  uint64_t storage_limit = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> last_sync_at;
  std::string updated_at;
  std::optional<std::string> mount;

  // In memory only.
  std::optional<Uuid> space_id;
  std::unordered_map<Uuid, std::string, norv::uuid::Hash> id_index;
  // Each path state as a save last wrote it, with its text: a save formats only the states
  // that changed since. A copy of the state shares it until either of them saves.
  struct SavedPaths;
  std::shared_ptr<SavedPaths> saved_paths;

  static State load_space(const std::string& root, const std::optional<Uuid>& space_id);
  // load_space without the path-id index, for a caller that only reads the records.
  static State load_space_unindexed(const std::string& root, const std::optional<Uuid>& space_id);
  static State fresh(const std::string& root);
  // Sets `updated_at` and writes the scope's file.
  void save(const std::string& root);
  void reindex_ids();

  // Operations of the engine; none fails.
  std::optional<Uuid> path_id_for(const std::string& path);
  void upsert(PathState n);
  const PathState* by_id(const Uuid& id) const;
  std::optional<PathState> forget_id(const Uuid& id);
  void note_conflict(ConflictRecord r);
  // Appends a settled conflict; the oldest go once more than 200 are kept.
  void note_resolved(ResolvedRecord r);
  void prune_conflicts(const std::string& root);
  void prune_resolved(const std::string& root);
};

// The state's file text; WriteError for text that is not UTF-8.
std::string to_json(const State& s);
// The members of the state file in the order a save writes them, and whether a file must carry
// each (a file without an optional one reads it as absent or empty).
struct MemberName {
  std::string_view name;
  bool required = false;
};
std::vector<MemberName> file_members();
// Parses a whole state file text; json::JsonReadError when it is not one.
State from_json(std::string_view text);
// The same through a buffered tree of the whole text, which from_json falls back to for any text
// out of the usual shape: its results and messages are the ones from_json must give.
State from_json_buffered(std::string_view text);

std::string state_path(const std::string& root);
std::string space_dir(const std::string& root, const Uuid& space_id);
bool exists(const std::string& root);
bool exists_under(const std::string& root, std::string_view vault_path);
std::string now_iso();
// RFC 3339 UTC text of a moment given as nanoseconds since the epoch.
std::string iso_of(int64_t unix_ns);
void record_error_in(const std::string& root, const std::optional<Uuid>& space_id, std::string_view message);
// The root path as the state stores it: invalid UTF-8 replaced by U+FFFD.
std::string root_text(const std::string& root);
// What tells this machine from another: a hash of the system's machine id (never the id itself,
// which the vault folder may carry to other hands); none where the system keeps none.
std::optional<std::string> machine_mark();
namespace testing {
// Stands in for the system's machine id when set.
extern std::function<std::optional<std::string>()> machine_id;
}  // namespace testing

// Diagnostic events (a state set aside, a copied vault taken over, a relocated mount): none reach a user unless a
// sink is installed. nullptr removes the sink.
using Field = std::pair<std::string, std::string>;
using DiagnosticSink = std::function<void(std::string_view message, const std::vector<Field>& fields)>;
void set_diagnostic_sink(DiagnosticSink sink);
// Hands one event to the sink, when there is one.
void emit(std::string_view message, const std::vector<Field>& fields);

}  // namespace norv::sync::state
