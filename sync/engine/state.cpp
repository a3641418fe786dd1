// Building an engine and adjusting it before it runs: its state loaded (a shared space's mount
// recorded or checked), path states outside the scope forgotten, the lease and the wake
// counter attached.
#include <algorithm>
#include <set>
#include <thread>
#include <unordered_set>

#include "core/vault/vault.hpp"
#include "sync/engine/engine.hpp"

namespace norv::sync::engine {

namespace testing {
std::function<void()> before_pull;
}

void Timing::sleep(Millis d) { std::this_thread::sleep_for(d); }

// The function-local static is built once, on first use, and each caller gets the same shared
// instance.
std::shared_ptr<Timing> real_timing() {
  static auto t = std::make_shared<Timing>();
  return t;
}

// Doubles the wait until it would pass the cap: 1, 2, 4, 8, then 15 from there on. A wait of 7
// still doubles to 14, and 0 stays 0, so a caller has to start from at least 1.
uint64_t next_backoff(uint64_t secs) { return secs > 7 ? 15 : secs * 2; }

const std::string& root_of(const Vault& v) { return v.root(); }

namespace {
// Drops the records of paths the scope does not hold; nothing in the vault changes.
void forget_outside(state::State& st, const scope::Scope& s) {
  size_t before = st.paths.size();
  std::erase_if(st.paths, [&](const auto& kv) { return !s.to_remote(kv.first); });
  std::erase_if(st.blocked, [&](const auto& kv) { return !s.to_remote(kv.first); });
  std::erase_if(st.reserved, [&](const auto& kv) { return !s.to_remote(kv.first); });
  // The id index points into `paths`, so it is rebuilt only when entries left that map; erasing
  // can only shrink it, which makes comparing sizes enough.
  if (st.paths.size() != before) st.reindex_ids();
}

std::string mount_folder(const scope::Scope& s) {
  switch (s.kind) {
    case scope::Scope::Kind::Note: return s.local;
    case scope::Scope::Kind::Folder:
    case scope::Scope::Kind::Subtree: return s.prefix;
    case scope::Scope::Kind::Whole: return "";
  }
  // Reached only by a value outside the enumerators; it is treated like the whole vault.
  return "";
}
}  // namespace

// The mount is checked before any record is dropped: a space found under another folder throws
// with its records intact, where forgetting first would discard them all as outside the new scope.
state::State EngineCore::load_for(const std::string& root, const config::Config& c, const scope::Scope& s) {
  std::optional<state::Uuid> space;
  if (s.is_space) space = c.vault_id;
  state::State st = state::State::load_space(root, space);
  if (s.is_space) {
    std::string here = mount_folder(s);
    if (!st.mount) {
      st.mount = here;
      // Saved before the forgetting below, so the file gains the mount while the dropped records
      // leave only the state in memory, until a later save.
      st.save(root);
    } else if (*st.mount != here) {
      throw error::Error::space_moved(*st.mount, here);
    }
  }
  forget_outside(st, s);
  return st;
}

EngineCore::EngineCore(std::shared_ptr<Vault> v, config::Config c, scope::Scope s, state::State st)
    : state(std::move(st)), config(std::move(c)), scope(std::move(s)), vault(std::move(v)) {
  link_side.last_activity = timing->now();
  uint64_t m = config.max_ops_per_commit;
  // Kept between 1 and kMaxOpsLimit: a configured 0 becomes 1, so that a commit can always carry
  // an op.
  push_side.ops_limit = m == 0 ? 1 : std::min<uint64_t>(m, kMaxOpsLimit);
  // Tried again at the first handshake, as those of a link that ended are.
  for (auto& a : state.set_aside_ops) {
    // Read before the next line moves the op and its fields away. An entry without both path and
    // reason is queued again but not listed as damaged.
    if (a.path && a.reason) pull_side.damaged_files[a.op.path_id] = PullSide::Damaged{*a.path, *a.reason};
    pull_side.set_aside.push_back(PulledOp{std::move(a.op), std::move(a.author), a.seq, a.device_id});
  }
  state.set_aside_ops.clear();
}

// Rebuilds the saved list of set-aside ops from the queues, the reverse of what the constructor
// does on loading. Ops the resume point has already passed have to be stored here, or a restart
// would lose them.
void EngineCore::save_state() {
  state.set_aside_ops.clear();
  // One commit's ops may share a seq: an op is told apart by its seq and its file.
  std::set<std::pair<int64_t, state::Uuid>> seen;
  auto hold = [&](const PulledOp& op, bool damaged) {
    // With last_seq 40, an op of seq 41 is left out, while two ops of seq 40 for different files
    // are both kept. The insert comes last, so a rejected op never marks its pair as seen.
    if (op.seq > state.last_seq || op.device_id == state.device_id || !seen.insert({op.seq, op.op.path_id}).second) return;
    state::AsideOp a{op.op, op.author, op.seq, op.device_id, std::nullopt, std::nullopt};
    if (auto it = pull_side.damaged_files.find(op.op.path_id); damaged && it != pull_side.damaged_files.end()) {
      a.path = it->second.path;
      a.reason = it->second.why;
    }
    state.set_aside_ops.push_back(std::move(a));
  };
  // The set-aside queue goes first, so its copy is the one kept when the same op also waits in
  // `incoming`.
  for (const auto& op : pull_side.set_aside) hold(op, true);
  for (const auto& op : pull_side.incoming) hold(op, pull_side.damaged_files.count(op.op.path_id) != 0);
  std::sort(state.set_aside_ops.begin(), state.set_aside_ops.end(),
            [](const state::AsideOp& a, const state::AsideOp& b) { return a.seq < b.seq; });
  // An error carried over from before is written to the file while no newer one exists, but memory
  // must not keep it: the guard clears it again even when the save throws.
  const bool carried = !state.last_error && error_before;
  if (carried) state.last_error = error_before;
  struct Uncarry {
    state::State& s;
    bool on;
    ~Uncarry() {
      if (on) s.last_error.reset();
    }
  } uncarry{state, carried};
  state.save(vault->root());
}

void EngineCore::carry_error() {
  // Without a new error the one carried earlier stays. A moved-from optional still holds a value,
  // hence the reset below.
  if (state.last_error) error_before = std::move(state.last_error);
  state.last_error.reset();
}

void LinkSide::attach(state::LeaseLink link) {
  link.set_connected(connected);  // writes the heartbeat too; its failure does not matter here
  lease = std::move(link);
}

void LinkSide::up(int64_t seq) {
  head_seq = seq;
  connected = true;
  if (lease) lease->set_connected(true);
}

void LinkSide::down() {
  // Cleared first, so the link counts as down even when writing the lease fails.
  connected = false;
  if (lease) {
    try {
      lease->set_connected(false);
    } catch (const std::exception&) {
    }
  }
}

void EngineCore::attach_lease(state::LeaseLink link) { link_side.attach(std::move(link)); }

void EngineCore::forget_out_of_scope(scope::Scope next) {
  // Runs while `next` still holds its value; the move below empties it.
  forget_outside(state, next);
  scope = std::move(next);
}

void EngineCore::attach_wake(std::shared_ptr<std::atomic<uint64_t>> counter) {
  // Starting from the counter's present value keeps wakes from before the attachment from counting
  // as new.
  wake_seen = counter ? counter->load() : 0;
  wake = std::move(counter);
}

void EngineCore::emit(EventLevel level, std::string message, std::optional<std::string> path) {
  if (on_event) on_event(SyncEvent::make(level, std::move(message), std::move(path)));
}

plan::PlanKeys EngineCore::plan_keys() const { return plan::PlanKeys{crypto(), current_keys(), current_epoch()}; }

template class Engine<VaultCrypto>;
template class Engine<EpochKeys>;

}  // namespace norv::sync::engine
