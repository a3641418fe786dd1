// The per-file records of a scope's sync state and the commit in flight, with their JSON
// readers (unknown members skipped, repeats and missing required members refused) and writers
// (members in declared order, optional ones left out when absent).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/fields.hpp"
#include "core/json/read.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "core/uuid/uuid.hpp"
#include "core/uuid/v7.hpp"
#include "proto/cas.hpp"
#include "proto/frames.hpp"

namespace norv::sync::state {

using Cid = proto::cas::Cid;
using Uuid = norv::uuid::Uuid;

// Any standard text form of a UUID: hyphenated, 32 bare digits, braced, or "urn:uuid:".
inline std::optional<Uuid> parse_uuid(std::string_view text) { return norv::uuid::try_parse(text); }
inline Uuid new_uuid_v7() { return norv::uuid::v7(); }

struct PathState {
  Uuid path_id{};
  std::string path;
  std::optional<Cid> cid;
  std::vector<Cid> chunks;
  std::string hash;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  int64_t ctime_ms = 0;
  int64_t seq = 0;
  std::vector<Cid> lineage;

  // The ids that make up the agreed content, in order: the whole-content id when there is one.
  std::vector<Cid> content_ids() const;
  // Whether `prev`, the version an incoming change was made from, is one this device held
  // before the agreed one: that change was made without the agreed version, beside it.
  bool forked_at(const std::optional<Cid>& prev) const;
  // Whether `prev` is a version this device never held (neither the agreed one nor an earlier
  // one): a change made from it may lack what the agreed version holds.
  bool never_held(const std::optional<Cid>& prev) const;
  bool operator==(const PathState&) const = default;
};

struct Blocked {
  uint64_t size = 0;
  std::string at;
  bool operator==(const Blocked&) const = default;
};

// An op of another device this device could not take (its name is one this device refuses):
// kept, by the op's path id, until a later op for that id brings a name it can hold.
struct Dropped {
  std::string path;    // the name as it came, made printable
  std::string reason;  // why it was dropped
  std::string at;
  bool operator==(const Dropped&) const = default;
};

// An op of another device whose content came damaged, set aside for another try. Kept in the
// state, because the pull resumes after it: a run that ended before the try would leave the file
// at its earlier version for good.
struct AsideOp {
  proto::frames::FileOp op;
  std::optional<std::string> author;
  int64_t seq = 0;
  Uuid device_id{};
  // The file's local path and why its content was refused, for the status to show.
  std::optional<std::string> path;
  std::optional<std::string> reason;
  bool operator==(const AsideOp&) const = default;
};

struct ConflictRecord {
  std::string path;
  std::string sidecar;
  std::string at;
  Uuid from_device{};
  std::optional<std::string> author_name;
  bool operator==(const ConflictRecord&) const = default;
};

enum class Kept { Ours, Theirs };

struct ResolvedRecord {
  std::string path;
  std::string saved;
  Kept kept = Kept::Ours;
  std::string at;
  Uuid from_device{};
  std::optional<std::string> author_name;
  bool operator==(const ResolvedRecord&) const = default;
};

// Settled conflicts kept at most.
inline constexpr size_t kResolvedMax = 200;
// Earlier content ids a path remembers at most.
inline constexpr size_t kLineageMax = 32;

// One file operation as a commit carries it: the protocol's record, which the pending commit
// stores in the same object form and reads back by the same rules.
using OpKind = proto::frames::OpKind;
using FileOp = proto::frames::FileOp;

struct BlobSource {
  Cid cid;
  std::string path;
  uint64_t start = 0;
  uint64_t len = 0;
  bool operator==(const BlobSource&) const = default;
};

struct Outcome {
  Uuid path_id{};
  std::string path;
  std::optional<Cid> cid;
  std::vector<Cid> chunks;
  std::string hash;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  int64_t ctime_ms = 0;
  bool deleted = false;
  // The path state that records this outcome as the version agreed at `seq`.
  PathState agreed_at(int64_t seq) const;
  bool operator==(const Outcome&) const = default;
};

struct Pending {
  Uuid client_op_id{};
  int64_t base_seq = 0;
  std::vector<FileOp> ops;
  std::vector<BlobSource> sources;
  std::vector<Outcome> outcomes;
  std::string fingerprint;
  uint32_t attempts = 0;
  std::optional<int64_t> accepted_seq;
  bool needs_replan = false;
  bool operator==(const Pending&) const = default;
};

// Pushing suspended because the account's storage is full (the only kind).
struct PushBlock {
  uint64_t used = 0;
  uint64_t limit = 0;
  std::string since;
  bool operator==(const PushBlock&) const = default;
};

// A failure found once the top-level object of `text` had ended (a missing member): framed
// with the position of its closing brace. Errors that already carry a position pass as they are.
json::JsonReadError at_end(std::string_view text, const json::JsonReadError& e);
// Fields::require for the top-level record of `text`, a missing member framed as at_end does.
void require_in(std::string_view text, const json::Fields& fields, const std::vector<size_t>& required);

// Readers over an already-read value; they throw json::JsonReadError.
namespace read {
// The members of a record object as its fields, each known one passed to `on` and the others
// skipped; a value that is not an object is refused as "invalid type: ..., expected <expected>".
json::Fields fields(const json::Content& c, std::string_view expected, std::vector<std::string_view> names,
                    const std::function<void(size_t, const json::Content&)>& on);
Uuid uuid(const json::Content& c);
Cid cid(const json::Content& c);
uint64_t u64(const json::Content& c);
uint32_t u32(const json::Content& c);
int64_t i64(const json::Content& c);
bool boolean(const json::Content& c);
std::string text(const json::Content& c);
std::optional<std::string> opt_text(const json::Content& c);
PathState path_state(const json::Content& c);
// One path state read straight from `r`, without a buffered object: none, or a JsonReadError, for
// a value path_state would refuse, and for some it would take (a caller then reads the value
// buffered). What it returns is what path_state returns for the same text.
std::optional<PathState> path_state_direct(json::Reader& r);
Blocked blocked(const json::Content& c);
Dropped dropped(const json::Content& c);
AsideOp aside_op(const json::Content& c);
ConflictRecord conflict(const json::Content& c);
ResolvedRecord resolved(const json::Content& c);
FileOp file_op(const json::Content& c);
BlobSource source(const json::Content& c);
Outcome outcome(const json::Content& c);
Pending pending(const json::Content& c);
PushBlock push_block(const json::Content& c);
std::map<std::string, Uuid> reserved(const json::Content& c);
}  // namespace read

// Writers at the writer's current position.
namespace write {
void path_state(json::PrettyWriter& w, const PathState& p);
void blocked(json::PrettyWriter& w, const Blocked& b);
void dropped(json::PrettyWriter& w, const Dropped& d);
void aside_op(json::PrettyWriter& w, const AsideOp& a);
void conflict(json::PrettyWriter& w, const ConflictRecord& r);
void resolved(json::PrettyWriter& w, const ResolvedRecord& r);
void file_op(json::PrettyWriter& w, const FileOp& op);
void source(json::PrettyWriter& w, const BlobSource& s);
void outcome(json::PrettyWriter& w, const Outcome& o);
void pending(json::PrettyWriter& w, const Pending& p);
void push_block(json::PrettyWriter& w, const PushBlock& b);
}  // namespace write

// One record alone, pretty, for tests and status output.
std::string to_text(const PathState& p);

}  // namespace norv::sync::state
