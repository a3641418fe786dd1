// The sync engine of one scope (the personal vault or one mounted shared space): its state in
// memory, the run loop that keeps a link to the server, the cycle that re-indexes, pulls, plans
// and pushes, and the handling of every server frame. The logic is written once over the
// scope's key operations; Engine<C> binds it to the personal vault's keys or a space's epochs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <concepts>
#include <deque>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/uuid/uuid.hpp"
#include "proto/frames.hpp"
#include "proto/ws.hpp"
#include "sync/config.hpp"
#include "sync/engine/fetch.hpp"
#include "sync/engine/plan.hpp"
#include "sync/error.hpp"
#include "sync/event.hpp"
#include "sync/keys.hpp"
#include "sync/lease.hpp"
#include "sync/scope.hpp"
#include "sync/state.hpp"

namespace norv {
class Vault;
namespace vault {
struct Batch;
}
}  // namespace norv

namespace norv::sync::engine {

using Instant = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;
using proto::ws::WsTransport;
using state::Pending;

// Where the engine's monotonic time and sleeps come from, so tests can drive the waits of the
// run loop without real seconds passing.
class Timing {
 public:
  virtual ~Timing() = default;
  virtual Instant now() { return std::chrono::steady_clock::now(); }
  virtual void sleep(Millis d);
  // A receive waited `d` and nothing came.
  virtual void idled(Millis d) {}
};
std::shared_ptr<Timing> real_timing();

// Constants of the run loop, the cycle and the push.
inline constexpr Millis kReadyWait{30000};
inline constexpr Millis kSlice{50};
inline constexpr Millis kStopCheck{200};
// How often a wait that keeps taking in frames looks for a stop request.
inline constexpr Millis kStopLook{100};
inline constexpr Millis kMinIdle{250};
inline constexpr Millis kPingAfter{45000};
inline constexpr Millis kLongLink{30000};
inline constexpr int64_t kPushBlockMs = 60000;
inline constexpr int kPushPasses = 64;
inline constexpr uint32_t kMaxSends = 4;
inline constexpr uint64_t kMaxOpsLimit = 512;
// Content asked for in this many pulls, and for ten blob waits, is given up on.
inline constexpr uint32_t kGiveUpPulls = 3;
// Deletes pushed by one engine that it remembers, for telling a file that comes back.
inline constexpr size_t kDeletesKept = 4096;
// The first try again of content that came damaged, and the longest wait between tries.
inline constexpr Millis kFirstAsideRetry{2000};
inline constexpr Millis kMostAsideWait{3600000};
// Content ids whose damaged arrivals are counted at most; past it the counts start again.
inline constexpr size_t kDamagedCounted = 4096;
// Uploaded blobs remembered for reading back, and how many are asked for at once.
inline constexpr size_t kSentKept = 256;
inline constexpr size_t kReadBackAtOnce = 16;

// The next back-off in seconds: doubled, and 15 once it is above 7.
uint64_t next_backoff(uint64_t secs);

struct PulledOp {
  state::FileOp op;
  std::optional<std::string> author;
  int64_t seq = 0;
  state::Uuid device_id{};
};

// What applying one pulled op did to the vault.
namespace applied {
struct Unchanged {
  std::string path;
  bool operator==(const Unchanged&) const = default;
};
struct Downloaded {
  std::string path;
  bool operator==(const Downloaded&) const = default;
};
struct Updated {
  std::string path;
  bool operator==(const Updated&) const = default;
};
struct Merged {
  std::string path;
  bool operator==(const Merged&) const = default;
};
// A conflict that did not merge: the newer version stays at `path`, the other is at `saved`.
struct Settled {
  std::string path;
  std::string saved;
  bool kept_incoming = false;
  bool operator==(const Settled&) const = default;
};
struct Moved {
  std::string from;
  std::string to;
  bool operator==(const Moved&) const = default;
};
struct Deleted {
  std::string path;
  bool operator==(const Deleted&) const = default;
};
// Deleted elsewhere but edited here: it stays.
struct DeleteKept {
  std::string path;
  bool operator==(const DeleteKept&) const = default;
};
// The path holds another file; the incoming content went to `copy`.
struct Taken {
  std::string path;
  std::string copy;
  bool operator==(const Taken&) const = default;
};
}  // namespace applied
using Applied = std::variant<applied::Unchanged, applied::Downloaded, applied::Updated, applied::Merged,
                             applied::Settled, applied::Moved, applied::Deleted, applied::DeleteKept, applied::Taken>;

struct CycleReport {
  std::vector<Applied> applied;
  uint64_t pushed_ops = 0;
  uint64_t pushed_bytes = 0;
  int64_t last_seq = 0;
  std::optional<state::PushBlock> push_block;
  bool partial = false;
};

enum class PushStep { Done, Again, Stop };

using Connector = std::function<std::unique_ptr<WsTransport>(const std::string& url, const proto::ws::ConnectOptions&)>;

struct EngineRun {
  std::string root;
  std::string url;
  crypto::SharedSecret token;
  std::function<void(const SyncEvent&)> on_event;
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<state::Uuid> space;
  bool fail_fast = false;
  // How links are made; WsTransport::connect unless a test puts something in between.
  Connector connect;
};

// Why an idle wait between cycles ended.
enum class IdleEnd { TimeUp, Stop, Ops, Wake };

bool is_blob_error_code(std::string_view code);
// Where the wave that starts at `start` of the seq-sorted queue ends (excluded).
size_t cut_wave(const std::vector<PulledOp>& queue, size_t start, uint64_t wave_ops, uint64_t wave_bytes,
                const state::Uuid& own_device);
// The ops `start` to `end` (end excluded) of a commit as a new commit of their own.
Pending split_pending(const Pending& p, size_t start, size_t end, int64_t base_seq);
// Transport and fatal server errors, and a core I/O error, keep the run going over a new link.
bool is_link_error(const error::Error& e);
// A failure of this device's own disk (the vault's files, the state, the index): a full or
// read-only file system, a refused write. The run backs off and tries again; it never ends there.
bool is_local_failure(const error::Error& e);
// Removes the temporaries of atomic writes under `root` that a process no longer running left
// behind (a pull killed mid-write leaves one as large as its download), and those a day old;
// returns how many.
size_t sweep_temporaries(const std::string& root);
// A name on disk renamed because another name in the same folder stands for the same vault
// path `path` (one in NFC, the other in NFD); it is now `now`.
struct SetAside {
  std::string path, now;
};
// Renames every such name but the one the vault reads to a free name of its own (named as
// conflict copies are) under the vault's write lock, so each syncs as a file of its own.
std::vector<SetAside> set_twins_aside(Vault& vault);

// The cycle's re-index on a thread of its own, started when the first pull begins to wait for
// the server, and the plan's read-ahead of the files table after it on the same thread. The
// pull finishes it before it applies anything; it is joined at the latest when it goes.
class Reindexing {
 public:
  Reindexing(Vault& v, bool read_ahead) : vault_(v), read_ahead_(read_ahead) {}
  ~Reindexing() { join(); }
  Reindexing(const Reindexing&) = delete;
  Reindexing& operator=(const Reindexing&) = delete;

  void start();
  // Waits for the re-index and throws its error, once.
  void finish();
  // The rows read after the re-index when they were asked for; set once finished.
  std::optional<plan::ReadAhead> ahead;

 private:
  void run();
  void join();
  Vault& vault_;
  bool read_ahead_;
  std::thread thread_;
  std::exception_ptr error_;
};

// The link to the server: whether it is up, how far the server's log reached when it last
// said, when it last gave a sign of life, and the lease that mirrors the link for other processes.
struct LinkSide {
  bool connected = false;
  int64_t head_seq = 0;
  Instant last_activity{};
  std::optional<state::LeaseLink> lease;

  // A ready frame opened the link at the server's head `seq`.
  void up(int64_t seq);
  // The link went down; the lease says so too, its failure does not matter here.
  void down();
  // The server's log reaches `seq` at least.
  void reached(int64_t seq) { head_seq = std::max(head_seq, seq); }
  // The link spoke (or was spoken over) at `at`.
  void heard(Instant at) { last_activity = at; }
  // Mirrors the link in `link` from now on; writes the heartbeat too.
  void attach(state::LeaseLink link);
};

// The pull: the ops queued from the server, the content gathered for them, and what is kept
// across waves and links about content asked for, damaged or set aside.
struct PullSide {
  std::vector<PulledOp> incoming;
  bool ops_end_seen = false;
  bool blob_absent = false;
  std::unordered_map<Cid, crypto::Bytes> blobs;
  std::unordered_map<Cid, Instant> wanted;
  std::unordered_set<Cid> in_flight;
  // Signed-URL transfers on worker threads; made on first use when fetch_parallel is 2 or more,
  // dropped at every handshake.
  std::unique_ptr<fetch::FetchPool> fetch;
  std::optional<std::unordered_map<Cid, std::string>> local_index;
  std::map<state::Uuid, std::string> labels;
  // Content asked for and not yet come: when it was first asked for and in how many pulls, kept
  // across links so an op whose content never comes stops blocking its scope in the end.
  struct Asked {
    Instant first{};
    uint32_t pulls = 0;
    uint64_t last_pull = 0;
  };
  std::unordered_map<Cid, Asked> asked;
  uint64_t pull_count = 0;
  bool swept = false;
  bool twins_swept = false;
  // Content that came but does not open or does not match its id, with why. One damaged object
  // must not stop the scope: the ops that need it are set aside and the rest go on; both are
  // forgotten at the next try of the set-aside ops (see set_aside_due) or the next handshake,
  // so the content is asked for again.
  std::unordered_map<Cid, std::string> bad_blobs;
  // The version each op passed over for a later one of its path was made from, by the op's own
  // content id: the later op may come in a later wave, when the passed-over one has left the
  // queue, and what it was made from is still found through it (see made_from).
  std::unordered_map<Cid, Cid> passed_over;
  std::vector<PulledOp> set_aside;
  // The local path of each file whose latest op is set aside, and why, by path id: what the
  // status shows until a later op for the file settles it.
  struct Damaged {
    std::string path, why;
  };
  std::unordered_map<state::Uuid, Damaged, norv::uuid::Hash> damaged_files;
  // `op` is in: the ops of its file set aside before it are settled by it.
  void settles(const PulledOp& op) {
    if (set_aside.empty() && damaged_files.empty()) return;
    std::erase_if(set_aside, [&](const PulledOp& a) { return a.op.path_id == op.op.path_id && a.seq < op.seq; });
    if (std::none_of(set_aside.begin(), set_aside.end(), [&](const PulledOp& a) { return a.op.path_id == op.op.path_id; }))
      damaged_files.erase(op.op.path_id);
  }
  // Since when ops wait set aside, and how often each content id came damaged without coming
  // whole since: an id damaged once is tried again within seconds, one that keeps coming
  // damaged (stored so on the server) ever more rarely.
  Instant set_aside_since{};
  std::unordered_map<Cid, uint32_t> damaged_times;
  // When the ops set aside are tried again while the link stays up: after kFirstAsideRetry,
  // doubled for each time the content they wait for came damaged before, up to kMostAsideWait.
  Instant set_aside_due() const;
  // The op stream that follows ready has not ended yet.
  bool awaiting_ops_end = false;
  // The local paths check_op_path_hash gave while a pull runs; none outside one.
  mutable std::optional<std::unordered_map<std::string, std::optional<std::string>>> op_names;

  // Why an op's own content is damaged; nothing when none of it is.
  std::optional<std::string> damaged(const state::FileOp& op) const;
  // How far the ops that came are whole: every op up to `whole_through` has come (an ops_end,
  // the answer to a commit, or any other frame after a burst of ops says so), while ops up to
  // `top_came` came on this link; those above `whole_through` may be part of a commit whose
  // rest a dropped link never brought, as may ops still queued from an earlier link, up to
  // `top_before`. The resume point never passes what is known whole: `held_to` is where the
  // applied ops would have put it, once they are.
  int64_t whole_through = 0, top_came = 0, top_before = 0, held_to = 0;
  int64_t resume_bound() const {
    return std::max(top_came, top_before) > whole_through ? whole_through : INT64_MAX;
  }
  // A new link: only its ops_end tells how whole what an earlier link brought is.
  void link_begins(int64_t last_seq) {
    whole_through = top_came = last_seq;
    top_before = held_to = 0;
    for (const auto& op : incoming) top_before = std::max(top_before, op.seq);
  }
  // Whether an op of `seq` waits in `incoming` at `from` or after.
  bool queued_from(int64_t seq, size_t from) const {
    for (size_t i = from; i < incoming.size(); ++i)
      if (incoming[i].seq == seq) return true;
    return false;
  }
  // Whether every id the op's content is made of is in `blobs`.
  bool content_ready(const state::FileOp& op) const;
  bool fetch_busy() const { return fetch && fetch->outstanding() > 0; }
  // Holds the opened content of `cid`, no longer wanted nor asked for.
  void take(const Cid& cid, crypto::Bytes plain);
  // Forgets the held content of `cid`, or of every id.
  void drop(const Cid& cid) { blobs.erase(cid); }
  void drop_all() { blobs.clear(); }
  // Queues `ops` in place of what waits.
  void queue(std::vector<PulledOp> ops) { incoming = std::move(ops); }
  // `cid` was asked for over the link at `at`, or is under download.
  void asked_over_link(const Cid& cid, Instant at) { wanted[cid] = at; }
  void downloading(const Cid& cid) { in_flight.insert(cid); }
  // Transfers go through `pool` from now on.
  void use_pool(std::unique_ptr<fetch::FetchPool> pool) { fetch = std::move(pool); }
  // Forgets what pulls asked for, or records that `cid` was asked for in `pulls` pulls since `first`.
  void forget_asked() { asked.clear(); }
  void asked_in_pulls(const Cid& cid, Instant first, uint32_t pulls) { asked[cid] = Asked{first, pulls, 0}; }
  // Authors named by their account's label.
  void name_author(const state::Uuid& account, std::string label) { labels[account] = std::move(label); }
};

// The push: the content staged for the commit under way, what the server still needs of it, the
// planning's listing and row order, and the deletes this engine pushed.
struct PushSide {
  std::unordered_map<Cid, crypto::Bytes> staged;
  std::vector<Cid> need;
  std::vector<Cid> abandoned;
  std::vector<std::string> commit_paths;
  uint64_t ops_limit = 1;
  // The files listing the push passes of the running cycle plan against; none outside a cycle.
  std::optional<plan::Listing> listing;
  // The path order of the files table's rows as the last plan found it.
  plan::RowOrder row_order;
  // Files not uploaded for a name other devices refuse, already told.
  std::unordered_set<std::string> refused_told;
  // Files whose delete this engine pushed, by path id, so that an edit made elsewhere that
  // brings one back is told as such; the oldest are forgotten past kDeletesKept.
  std::unordered_map<state::Uuid, std::string, norv::uuid::Hash> deleted_here;
  std::deque<state::Uuid> deleted_order;

  // Blobs this engine sent over the link, with the file each holds, to be read back once while
  // the runner is idle: the server takes no blob of an id it holds again, so one it stored
  // damaged is learnt of only so, and told with its path for a person to save the file anew.
  std::deque<std::pair<Cid, std::string>> sent;
  std::unordered_map<Cid, std::string> reading_back;
  Instant reading_since{};
  // Files whose uploaded version came back damaged, with that version's id and what is told:
  // shown as the last error after every cycle while the file still holds that version.
  std::map<std::string, std::pair<Cid, std::string>> stored_damaged;
  void note_sent(const Cid& cid, const std::string& path) {
    if (sent.size() >= kSentKept) sent.pop_front();
    sent.emplace_back(cid, path);
  }

  void note_deleted_here(const state::Uuid& id, const std::string& path);
  // What to tell for `a`, the outcome of `op`, when it brought back a file this device deleted.
  std::optional<std::string> came_back(const PulledOp& op, const Applied& a);
  // The content the next commit's ops are made of, in place of what was staged.
  void stage(std::unordered_map<Cid, crypto::Bytes> blobs) { staged = std::move(blobs); }
  // The ids the server said it lacks, in place of what it lacked.
  void needs(std::vector<Cid> ids) { need = std::move(ids); }
  void limit_ops(uint64_t n) { ops_limit = n; }
  // The push passes of a cycle plan against `kept` (empty: read afresh) until they end.
  void begin_passes(plan::Listing kept = {}) { listing.emplace(std::move(kept)); }
  void end_passes() { listing.reset(); }
  // The next plan reads the files table's row order afresh.
  void forget_row_order() { row_order = {}; }
};

class EngineCore {
 public:
  virtual ~EngineCore() = default;
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  // Scope, keys and persisted state.
  state::State state;
  config::Config config;
  scope::Scope scope;
  std::shared_ptr<Vault> vault;

  // The link, the pull and the push, each with what only it keeps.
  LinkSide link_side;
  PullSide pull_side;
  PushSide push_side;

  // Queues the set-aside ops again, but not those a later applied version made obsolete.
  void retry_set_aside();
  // Content damaged on its way asks for nothing but another try, which a link that stays up
  // would never give: the set-aside ops are queued again once they are due (see
  // PullSide::set_aside_due). True when queued.
  bool retry_set_aside_if_due();
  // Whether set-aside ops wait and their try again is due.
  bool set_aside_due() const { return !pull_side.set_aside.empty() && timing->now() >= pull_side.set_aside_due(); }
  // Saves the state with the ops of other devices held below the pull's resume point (set
  // aside, or queued again after that), so that a run that ends before they apply leaves them
  // to the next one rather than dropping them.
  void save_state();
  // The last failure, taken out of the state by a handshake: written with every save until a
  // cycle gets through, so that sync status keeps showing why the last one did not.
  std::optional<std::string> error_before;
  // A link came up: the state's error is kept for the saves (see error_before), no longer shown
  // as this link's own.
  void carry_error();

  // Hooks and control, set by the owner before running.
  std::function<void(const SyncEvent&)> on_event;
  std::function<void(bool)> on_busy;
  bool busy = false;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<uint64_t>> wake;
  uint64_t wake_seen = 0;
  std::shared_ptr<Timing> timing = real_timing();

  virtual const Crypto& crypto() const = 0;
  // The keys and epoch new ops are made under, and the keys of an incoming op's epoch.
  virtual const VaultKeys& current_keys() const = 0;
  virtual uint32_t current_epoch() const = 0;
  virtual const VaultKeys& keys_for_epoch(uint32_t epoch) const = 0;
  bool is_space() const { return scope.is_space; }

  // Construction and adjustment.
  void attach_lease(state::LeaseLink link);
  void forget_out_of_scope(scope::Scope next);
  void attach_wake(std::shared_ptr<std::atomic<uint64_t>> counter);

  // Run loop and handshake. Returns nothing when a stop request ended the run, else the error
  // that ended it (the rotated-key error included).
  static std::optional<error::Error> run_inner(std::unique_ptr<EngineCore> engine, EngineRun run);
  void handshake(WsTransport& t, std::string_view token);
  void save_after_error(const error::Error& e);
  void emit(EventLevel level, std::string message, std::optional<std::string> path = std::nullopt);
  IdleEnd idle_wait(WsTransport& t);

  // Cycle and pump.
  CycleReport run_cycle(WsTransport& t);
  bool pump(WsTransport& t);
  void report_skips(const std::vector<plan::Skip>& skips);

  // An op of another device whose name check failed: kept in the state and told, until a
  // later op for its path id settles it (a delete settles it at once).
  void note_dropped(const PulledOp& op, const error::Error& why);
  // Tells each op still dropped, as every new link starts.
  void tell_dropped();

  // Planning and the check of incoming ops.
  plan::LocalPlan plan(uint64_t max_ops, uint64_t max_bytes, plan::ReadAhead* ahead = nullptr);
  std::optional<std::string> check_op_path_hash(const state::FileOp& op) const;
  // Whether `op` is this device's own and the state shows it in: its file recorded at its seq
  // or later, its delete's file forgotten, or its commit waiting for the answer that records
  // it. An own op the state is behind (a vault restored from an earlier copy of itself, or
  // another copy holding the same identity) is applied as any other.
  bool own_op_recorded(const PulledOp& op) const;
  // The local path of an op to apply; none for this device's own ops the state shows in, and
  // for ops that fail the check.
  std::optional<std::string> foreign_op_path(const PulledOp& op) const;
  std::optional<std::string> op_local_path(const VaultKeys& keys, const state::FileOp& op) const;

  // Push.
  PushStep push(WsTransport& t, Pending commit);
  std::optional<crypto::Bytes> read_source(const state::BlobSource& s) const;
  void finish_commit(const Pending& commit, int64_t seq, const std::vector<Cid>& lost);
  // The delete `o` was taken: the file's record, moved since by a pulled op, goes with its file.
  void trash_moved_since(const state::Outcome& o);
  void report_pushed(const std::vector<state::Outcome>& outcomes, const std::vector<std::string>& superseded);

  // Dispatch.
  void dispatch(WsTransport& t, proto::frames::ServerFrame frame);
  // The applied ops reached `seq`: the resume point follows as far as the ops are known whole.
  void applied_through(int64_t seq);
  // Every op up to `seq` has come.
  void came_whole(int64_t seq);
  // A frame other than an op came: the burst of ops before it is whole.
  void burst_ended() { came_whole(pull_side.top_came); }
  // The resume point was set back to `seq` (applied ops taken back).
  void resume_back_to(int64_t seq) {
    state.last_seq = seq;
    pull_side.held_to = 0;
  }
  void upload_via_url(WsTransport& t, const proto::frames::server::Url& url);
  // Asks for the next few blobs this engine uploaded, once the last ones came or waited a blob
  // wait; store_blob checks what comes.
  void read_back_sent(WsTransport& t);

  // Pull-side steps the cycle and the waits call. With `first`, the re-index runs while the pull
  // waits for the server, and is finished before anything is applied.
  std::vector<Applied> pull(WsTransport& t, Reindexing* first = nullptr);
  // Takes every finished transfer of the fetch pool: downloads are stored, failed small uploads
  // go over the link. Returns how many were taken; the first failure ends it.
  size_t drain_fetched(WsTransport& t);
  // The engine's fetch pool, made over `client` when fetch_parallel allows one.
  fetch::FetchPool* fetch_pool(const std::shared_ptr<proto::blobhost::UrlFetch>& client);
  // Applies the front of `wave` (ops in seq order) into `batch`, appending an outcome per applied
  // op; returns how many ops were consumed (the rest wait for content or a key). Throws the
  // I/O, transport and server errors that are no single op's fault.
  size_t apply_wave(const std::vector<PulledOp>& wave, vault::Batch& batch, std::vector<Applied>& out);
  // The highest queued seq per path id that occurs at least twice in `incoming`.
  std::unordered_map<state::Uuid, int64_t, norv::uuid::Hash> latest_seqs() const;
  // The version `op` descends from, as far as this device can tell: its prev_cid, or, when
  // that is a version this device never had, the one that version was made from, found through
  // the ops queued for the same path id before it (which the latest op makes skipped) or
  // passed over in an earlier wave. The op's own prev_cid when no known version is reached.
  std::optional<Cid> made_from(const PulledOp& op, const state::PathState& ps) const;
  // Whether the op's missing content was asked for long and often enough to stop waiting for it.
  bool content_given_up(const state::FileOp& op) const;
  // The wave loop of a pull, after its first pump.
  std::vector<Applied> flush(WsTransport& t);
  // Gathers the wave's content: asks for what is missing and waits for it within the deadlines.
  void fetch_for(WsTransport& t, const std::vector<PulledOp>& wave);
  // Asks for the ids neither under download nor asked for within the blob wait.
  void send_want(WsTransport& t, const std::vector<Cid>& ids);
  // The content ids the wave's ops need that `blobs` lacks, in op order, without repeats.
  std::vector<Cid> missing_cids(const std::vector<PulledOp>& wave) const;
  // The content ids applying `op` at `local` needs: its own, then the version the merge starts
  // from: the one the op was made from when that is older than the agreed one, else the agreed
  // version when the local file changed since.
  std::vector<Cid> needed_cids(const PulledOp& op, const std::string& local) const;
  // Takes every listed id whose content a synced, unchanged file of the vault holds into
  // `blobs`, and drops it from `needed` and `wanted`.
  void copy_local(std::vector<Cid>& needed);
  // Opens a sealed blob into `blobs`; the caller keeps (and soon drops) the sealed bytes.
  void store_blob(const Cid& cid, std::span<const uint8_t> sealed);
  // A blob this engine uploaded for `path` came back damaged: told, and kept in the state's
  // last error, while the file still holds that version.
  void stored_damaged(const Cid& cid, const std::string& path, const std::string& why);
  // Forgets the files above saved anew or gone, and shows one still damaged as the last error
  // when the cycle left none.
  void tell_stored_damaged();

 protected:
  EngineCore(std::shared_ptr<Vault> v, config::Config c, scope::Scope s, state::State st);
  static state::State load_for(const std::string& root, const config::Config& c, const scope::Scope& s);

 private:
  CycleReport cycle(WsTransport& t);
  plan::PlanKeys plan_keys() const;
  bool stop_flag() const { return stop && stop->load(); }
  // A stop asked for while a run holds the engine: its flag, or the vault's stop file. A single
  // cycle run alone has no flag and reads no stop file.
  bool stop_asked() const;
  // stop_asked, looked at no more often than every kStopLook: for the waits that take in frame
  // after frame, whose loops turn far more often than that.
  bool stop_due();
  Instant stop_looked{};
  bool stop_file_seen = false;
  PushStep send_commit(WsTransport& t, Pending& commit);
  PushStep rejected(Pending& commit, const proto::frames::server::Rejected& r);
  PushStep refused(Pending& commit, const proto::frames::server::Err& e);
  void wait_for_urls(WsTransport& t);
  void ping_if_quiet(WsTransport& t);
};

inline const VaultKeys& scheme_keys(const VaultCrypto& c) { return c.keys(); }
inline uint32_t scheme_epoch(const VaultCrypto&) { return 0; }
inline const VaultKeys& scheme_keys_for(const VaultCrypto& c, uint32_t) { return c.keys(); }
inline const VaultKeys& scheme_keys(const EpochKeys& c) { return c.current_keys(); }
inline uint32_t scheme_epoch(const EpochKeys& c) { return c.current(); }
inline const VaultKeys& scheme_keys_for(const EpochKeys& c, uint32_t e) { return c.keys_for(e); }

// What a scope's key operations must give the engine beyond the Crypto interface.
template <class C>
concept CryptoScheme = std::derived_from<C, Crypto> && requires(const C& c, uint32_t e) {
  { scheme_keys(c) } -> std::same_as<const VaultKeys&>;
  { scheme_epoch(c) } -> std::same_as<uint32_t>;
  { scheme_keys_for(c, e) } -> std::same_as<const VaultKeys&>;
};

template <CryptoScheme C>
class Engine final : public EngineCore {
 public:
  // Loads the scope's state (a space's mount recorded or checked), forgets path states outside
  // the scope and builds the engine, unconnected and without hooks. Throws sync::error::Error.
  static std::unique_ptr<Engine> open_scoped(std::shared_ptr<Vault> vault, C crypto, config::Config config,
                                             scope::Scope scope) {
    state::State st = load_for(vault_root(*vault), config, scope);
    return std::unique_ptr<Engine>(new Engine(std::move(vault), std::move(crypto), std::move(config), std::move(scope),
                                              std::move(st)));
  }

  const Crypto& crypto() const override { return crypto_; }
  const VaultKeys& current_keys() const override { return scheme_keys(crypto_); }
  uint32_t current_epoch() const override { return scheme_epoch(crypto_); }
  const VaultKeys& keys_for_epoch(uint32_t e) const override { return scheme_keys_for(crypto_, e); }

 private:
  Engine(std::shared_ptr<Vault> v, C c, config::Config cfg, scope::Scope s, state::State st)
      : EngineCore(std::move(v), std::move(cfg), std::move(s), std::move(st)), crypto_(std::move(c)) {}
  static const std::string& vault_root(const Vault& v);
  C crypto_;
};

const std::string& root_of(const Vault& v);
template <CryptoScheme C>
const std::string& Engine<C>::vault_root(const Vault& v) {
  return root_of(v);
}

extern template class Engine<VaultCrypto>;
extern template class Engine<EpochKeys>;

// Test seams: a hook run at the start of every pull (before the cycle's re-index starts beside
// the first one), so a test can make the pull fail as a failing write batch would.
namespace testing {
extern std::function<void()> before_pull;
}

}  // namespace norv::sync::engine
