// Applying one wave of pulled ops: each op is checked (own echo, name, scope, device-local or
// ignored path, replaced by a later queued op, content waited for or damaged), then handed once
// to the apply (sync/engine/apply.cpp), which decides it against what the vault holds and makes
// its change; staged writes settle in runs of one flush pass, and each outcome is reported as one
// event in wave order.
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "core/error.hpp"
#include "core/vault/batch.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/walk.hpp"
#include "sync/device_local.hpp"
#include "sync/engine/apply.hpp"
#include "sync/engine/engine.hpp"

namespace norv::sync::engine {

namespace {

// An I/O failure that comes from the op's own name rather than from the disk: it fails that op
// only, where any other I/O failure ends the wave.
bool caused_by_name(const norv::Error& e) {
  switch (e.os_error()) {
    case ENAMETOOLONG:
    case ENOTDIR:
    case EISDIR:
    case EILSEQ: return true;
    default: return false;
  }
}

}  // namespace

std::optional<Cid> EngineCore::made_from(const PulledOp& op, const state::PathState& ps) const {
  std::optional<Cid> prev = op.op.prev_cid;
  int64_t at = op.seq;
  // Each step goes to an earlier queued op, so that walk ends; the steps through ops passed over
  // before are bounded by how many there are.
  size_t steps_back = pull_side.passed_over.size();
  while (prev && !apply::knows(ps, *prev)) {
    const PulledOp* maker = nullptr;
    for (const auto& q : pull_side.incoming)
      if (q.seq < at && q.op.path_id == op.op.path_id && q.op.kind != state::OpKind::Del && q.op.cid &&
          *q.op.cid == *prev && (!maker || q.seq > maker->seq))
        maker = &q;
    if (maker) {
      prev = maker->op.prev_cid;
      at = maker->seq;
      continue;
    }
    auto gone = pull_side.passed_over.find(*prev);
    if (gone == pull_side.passed_over.end() || gone->second == *prev || steps_back-- == 0) return op.op.prev_cid;
    prev = gone->second;
  }
  return prev ? prev : op.op.prev_cid;
}

bool PullSide::content_ready(const state::FileOp& op) const {
  if (op.kind == state::OpKind::Del) return true;
  if (op.cid) return blobs.count(*op.cid) != 0;
  for (const auto& c : op.chunks)
    if (!blobs.count(c)) return false;
  return true;
}

bool EngineCore::content_given_up(const state::FileOp& op) const {
  std::vector<Cid> ids = op.cid ? std::vector<Cid>{*op.cid} : op.chunks;
  const Instant now = timing->now();
  const Millis bound = 10 * Millis(config.blob_wait_ms);
  bool any = false;
  for (const auto& id : ids) {
    if (pull_side.blobs.count(id)) continue;
    auto it = pull_side.asked.find(id);
    if (it == pull_side.asked.end() || it->second.pulls < kGiveUpPulls || now - it->second.first < bound) return false;
    any = true;
  }
  return any;
}

std::unordered_map<state::Uuid, int64_t, norv::uuid::Hash> EngineCore::latest_seqs() const {
  std::unordered_map<state::Uuid, size_t, norv::uuid::Hash> counts;
  for (const auto& op : pull_side.incoming) ++counts[op.op.path_id];
  std::unordered_map<state::Uuid, int64_t, norv::uuid::Hash> out;
  for (const auto& op : pull_side.incoming) {
    if (counts[op.op.path_id] < 2) continue;
    try {
      check_op_path_hash(op.op);
    } catch (const error::Error& e) {
      // An op this device cannot read yet does not make earlier ones obsolete.
      if (e.kind() == error::Kind::MissingEpoch) continue;
    }
    auto [it, fresh] = out.emplace(op.op.path_id, op.seq);
    if (!fresh && op.seq > it->second) it->second = op.seq;
  }
  return out;
}

namespace {

// The most staged writes a run keeps waiting for their flush pass.
constexpr size_t kStagedOpen = 256;

// The most links of passed-over ops an engine keeps.
constexpr size_t kPassedOverMax = 65536;

struct EventOf {
  EventLevel level;
  std::string message;
  std::string path;
};

std::optional<EventOf> event_of(const Applied& a) {
  using namespace applied;
  return std::visit(
      [](const auto& v) -> std::optional<EventOf> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Unchanged>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, Downloaded>) {
          return EventOf{EventLevel::Info, "Downloaded " + v.path, v.path};
        } else if constexpr (std::is_same_v<T, Updated>) {
          return EventOf{EventLevel::Info, "Updated " + v.path, v.path};
        } else if constexpr (std::is_same_v<T, Merged>) {
          return EventOf{EventLevel::Info, "Merged remote changes into " + v.path, v.path};
        } else if constexpr (std::is_same_v<T, Settled>) {
          return EventOf{EventLevel::Info,
                         v.path + " changed on two devices at once; kept " +
                             (v.kept_incoming ? "the newer incoming" : "this device's") +
                             ", the other version is saved in " + v.saved,
                         v.path};
        } else if constexpr (std::is_same_v<T, Moved>) {
          return EventOf{EventLevel::Info, "Moved " + v.from + " \u2192 " + v.to, v.to};
        } else if constexpr (std::is_same_v<T, Deleted>) {
          return EventOf{EventLevel::Info, "Deleted " + v.path, v.path};
        } else if constexpr (std::is_same_v<T, DeleteKept>) {
          return EventOf{EventLevel::Warn, v.path + " was deleted elsewhere but changed here; keeping it", v.path};
        } else {
          return EventOf{EventLevel::Warn, v.path + " is already taken here; the incoming copy is in " + v.copy, v.copy};
        }
      },
      a);
}

}  // namespace

namespace {

// What one op of the wave came to: its outcome, or the text of its failure.
struct Outcome {
  std::optional<Applied> applied;
  std::optional<std::string> failure;
};

// Ops whose outcomes wait for the staged writes before them (and their own) to be renamed in:
// their events and results are given out in wave order once the run is settled.
struct RunEntry {
  const PulledOp* op;
  std::string local;
  std::optional<size_t> staged;
  std::optional<state::PathState> at_local;  // the path state stored under `local` before the op
  int64_t seq_before = 0;
  size_t consumed_before = 0;
  Outcome outcome;
};

// An I/O failure of the disk (not of one op's name), a transport or a server error ends the
// wave; any other failure is the op's own.
bool ends_wave(const norv::Error& e) { return e.kind() == norv::error::Kind::Io && !caused_by_name(e); }

}  // namespace

std::optional<std::string> PushSide::came_back(const PulledOp& op, const Applied& a) {
  if (deleted_here.empty()) return std::nullopt;
  auto it = deleted_here.find(op.op.path_id);
  if (it == deleted_here.end()) return std::nullopt;
  deleted_here.erase(it);
  std::erase(deleted_order, op.op.path_id);
  const auto* down = std::get_if<applied::Downloaded>(&a);
  if (!down) return std::nullopt;
  return down->path + " came back: " + apply::author(op) + " changed it after this device deleted it";
}

namespace {

// One wave's apply, in the phases each op goes through: the checks that pass it over (this
// device's own echo, a name it cannot hold, outside the scope or device-local, replaced by a
// later queued op), the content it waits for or that came damaged, and its decision, whose
// staged writes wait in a run that is settled in one flush pass.
class WaveApply {
 public:
  WaveApply(EngineCore& e, const std::vector<PulledOp>& wave, vault::Batch& batch, std::vector<Applied>& out)
      : e_(e), wave_(wave), batch_(batch), out_(out), latest_(e.latest_seqs()) {}

  // How many ops of the wave were consumed.
  size_t run() {
    try {
      for (const auto& op : wave_)
        if (auto end = step(op)) return *end;
    } catch (const apply::SettleFirst&) {
      // Not reached: an op applied alone has no staged writes before it.
      throw error::Error(norv::Error::invalid("wave", "a staged write was left waiting"));
    } catch (...) {
      // The ops before the failing one are applied, as without staging: their writes go in.
      try {
        settle();
      } catch (...) {
      }
      throw;
    }
    if (auto stop = settle()) return *stop;
    return consumed_;
  }

 private:
  // What a phase made of an op: on to the next phase, on to the next op, or the end of the wave
  // with this many ops consumed.
  struct Verdict {
    enum class Kind { Go, NextOp, EndWave } kind = Kind::Go;
    size_t consumed = 0;
    static Verdict go() { return {}; }
    static Verdict next_op() { return {Kind::NextOp, 0}; }
    static Verdict end_wave(size_t n) { return {Kind::EndWave, n}; }
  };

  // The wave ends where an op has to wait for a later one; nothing while the next op may come.
  std::optional<size_t> step(const PulledOp& op) {
    if (e_.own_op_recorded(op)) {
      consume(op);
      return std::nullopt;
    }
    std::optional<std::string> local;
    Verdict v = pass_over(op, local);
    if (v.kind == Verdict::Kind::Go) v = hold_back(op, *local);
    if (v.kind == Verdict::Kind::EndWave) return v.consumed;
    if (v.kind == Verdict::Kind::NextOp) return std::nullopt;
    return decide_in_run(op, *local);
  }

  // The resume point reaches an op's seq only once every op of that seq is in: a commit may
  // hold many ops under one seq, and a push based on a seq whose ops are half applied passes the
  // server's check and then meets an older op of the same file after its own newer one.
  // An op that is in, or passed over for a later one, settles the ops of its file set aside
  // before it; one that could not be applied (`settles` false) leaves them to be tried again.
  void consume(const PulledOp& op, bool settles = true) {
    const size_t next = consumed_ + 1;
    const bool seq_done = next < wave_.size() ? wave_[next].seq != op.seq : !e_.pull_side.queued_from(op.seq, next);
    e_.applied_through(seq_done ? op.seq : op.seq - 1);
    if (settles) e_.pull_side.settles(op);
    ++consumed_;
  }

  void give_out(Outcome& o, const std::string& local, const PulledOp& op) {
    if (o.applied) {
      if (auto back = e_.push_side.came_back(op, *o.applied)) e_.emit(EventLevel::Warn, std::move(*back), local);
      else if (auto ev = event_of(*o.applied)) e_.emit(ev->level, ev->message, ev->path);
      out_.push_back(std::move(*o.applied));
    } else if (o.failure) {
      e_.emit(EventLevel::Error, "Could not apply " + local + ": " + *o.failure, local);
      e_.state.last_error = local + " could not be applied: " + *o.failure;
    }
  }

  // The name, scope and queue checks. With Go, `local` holds the op's local path.
  Verdict pass_over(const PulledOp& op, std::optional<std::string>& local) {
    try {
      local = e_.check_op_path_hash(op.op);
    } catch (const error::Error& err) {
      if (err.kind() == error::Kind::MissingEpoch) {
        if (auto stop = settle()) return Verdict::end_wave(*stop);
        e_.state.last_error = err.message();
        return Verdict::end_wave(consumed_);
      }
      e_.state.last_error = "op " + std::to_string(op.seq) + " could not be applied: " + err.message();
      e_.note_dropped(op, err);
      consume(op, false);
      return Verdict::next_op();
    }
    // A name this device can hold settles an earlier drop of the same file.
    if (!e_.state.dropped.empty()) e_.state.dropped.erase(op.op.path_id.to_text());
    // Outside the scope; or this device's own keys, state and index, which nothing pulled may
    // replace whatever the ignore lines say.
    Vault& v = *e_.vault;
    if (!local || sync::is_device_local(*local) ||
        !norv::vault::is_indexable(v.root(), v.ignores(), v.abs_path(*local))) {
      consume(op);
      return Verdict::next_op();
    }
    if (op.op.kind != state::OpKind::Del) {
      auto it = latest_.find(op.op.path_id);
      if (it != latest_.end() && it->second > op.seq) {
        // A move or a touch keeps its content: nothing to walk through.
        if (op.op.cid && op.op.prev_cid && *op.op.cid != *op.op.prev_cid) {
          auto& passed_over = e_.pull_side.passed_over;
          // Bounded: a link older than this many passed-over ops is a fork seldom met again.
          if (passed_over.size() >= kPassedOverMax) passed_over.clear();
          passed_over.insert_or_assign(*op.op.cid, *op.op.prev_cid);
        }
        consume(op);
        return Verdict::next_op();
      }
    }
    return Verdict::go();
  }

  // The content checks: damaged content sets the op aside, missing content waits (or, given up
  // on, lets the op go).
  Verdict hold_back(const PulledOp& op, const std::string& local) {
    PullSide& pull = e_.pull_side;
    if (auto why = pull.damaged(op.op)) {
      if (auto stop = settle()) return Verdict::end_wave(*stop);
      if (pull.set_aside.empty()) pull.set_aside_since = e_.timing->now();
      pull.set_aside.push_back(op);
      pull.damaged_files[op.op.path_id] = PullSide::Damaged{local, "its content from the server is damaged (" + *why + ")"};
      e_.emit(EventLevel::Error,
              "Could not apply " + local + ": its content from the server is damaged (" + *why + "); " +
                  std::to_string(pull.set_aside.size()) + " change(s) set aside until the next connection",
              local);
      e_.state.last_error = local + " could not be applied: its content from the server is damaged (" + *why + ")";
      consume(op);
      return Verdict::next_op();
    }
    if (!pull.content_ready(op.op)) {
      if (auto stop = settle()) return Verdict::end_wave(*stop);
      // Content that never comes (withheld, or an upload that was abandoned) would hold every
      // later op of the scope back for good; a later op for the path brings the file up to date.
      if (!e_.content_given_up(op.op)) return Verdict::end_wave(consumed_);
      e_.emit(EventLevel::Error, "Could not apply " + local + ": its content never arrived", local);
      e_.state.last_error = local + " could not be applied: its content never arrived";
      consume(op, false);
      return Verdict::next_op();
    }
    return Verdict::go();
  }

  // Applies one op; Changed leaves it for a later wave (nullopt), errors that end the wave are
  // thrown, SettleFirst too.
  std::optional<Outcome> decide(apply::OpContext& c) {
    Outcome o;
    try {
      o.applied = apply::apply_op(c);
    } catch (const norv::Error& err) {
      // The file changed under the decision (another program wrote it meanwhile): the op stays
      // queued and is decided again against what the file holds now.
      if (err.kind() == norv::error::Kind::Changed) return std::nullopt;
      if (ends_wave(err)) throw error::Error(err);
      o.failure = err.message();
    } catch (const error::Error& err) {
      const bool link = err.kind() == error::Kind::Transport || err.kind() == error::Kind::Server;
      const bool disk = err.kind() == error::Kind::Core && err.core() && ends_wave(*err.core());
      if (link || disk) throw;
      o.failure = err.message();
    }
    return o;
  }

  // The decision of an op that passed every check: given out at once, or kept in the run of
  // staged writes until it settles.
  std::optional<size_t> decide_in_run(const PulledOp& op, const std::string& local) {
    // A file a staged write of this run is about to replace is decided once that is done. Each
    // staged write holds its folder open until it settles: a long run settles in parts, so that
    // a large wave cannot run out of descriptors.
    if (run_paths_.count(local) || run_paths_.size() >= kStagedOpen)
      if (auto stop = settle()) return *stop;

    std::optional<state::PathState> at_local;
    int64_t seq_before = 0;
    auto snapshot = [&] {
      at_local.reset();
      if (auto it = e_.state.paths.find(local); it != e_.state.paths.end()) at_local = it->second;
      seq_before = e_.state.last_seq;
    };
    snapshot();
    apply::OpContext c{e_, op, local, batch_, false, false, std::nullopt};
    c.staging = true;
    c.run_waiting = !run_.empty();
    std::optional<Outcome> o;
    try {
      o = decide(c);
    } catch (const apply::SettleFirst&) {
      if (auto stop = settle()) return *stop;
      snapshot();
      apply::OpContext alone{e_, op, local, batch_, false, false, std::nullopt};
      alone.staging = true;
      o = decide(alone);
      c.staged = alone.staged;
    }
    if (!o) {
      if (auto stop = settle()) return *stop;
      return consumed_;
    }
    if (!c.staged && run_.empty()) {
      give_out(*o, local, op);
    } else {
      if (c.staged) run_paths_.insert(local);
      run_.push_back(RunEntry{&op, local, c.staged, std::move(at_local), seq_before, consumed_, std::move(*o)});
    }
    consume(op);
    return std::nullopt;
  }

  // A staged op changed only the path states of its path id and of `local` (it moved nothing).
  void undo(const RunEntry& r) {
    state::State& st = e_.state;
    st.id_index.erase(r.op->op.path_id);
    if (r.at_local) {
      st.paths[r.local] = *r.at_local;
      st.id_index[r.at_local->path_id] = r.local;
    } else {
      st.paths.erase(r.local);
    }
  }

  // Staged writes are flushed in one pass, then renamed one by one; an entry whose file changed
  // meanwhile is undone and decided again against the file as it is now. The result is the count
  // of consumed ops to stop at when such an op has to wait for a later wave.
  std::optional<size_t> settle() {
    if (run_.empty()) return std::nullopt;
    std::vector<RunEntry> entries = std::move(run_);
    run_.clear();
    run_paths_.clear();
    std::vector<size_t> changed = finish_run(entries);
    std::optional<size_t> stop;
    size_t next_changed = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      RunEntry& r = entries[i];
      if (next_changed < changed.size() && changed[next_changed] == i) {
        ++next_changed;
        undo(r);
        if (stop) continue;
        apply::OpContext c{e_, *r.op, r.local, batch_, false, false, std::nullopt};
        std::optional<Outcome> again;
        try {
          again = decide(c);
        } catch (...) {
          e_.resume_back_to(r.seq_before);
          throw;
        }
        if (!again) {
          // The ops after it are in place already; applied again later they change nothing.
          e_.resume_back_to(r.seq_before);
          stop = r.consumed_before;
          continue;
        }
        r.outcome = std::move(*again);
      }
      give_out(r.outcome, r.local, *r.op);
    }
    return stop;
  }

  // The flush pass and the renames of a run; the entries whose file changed meanwhile, in order.
  std::vector<size_t> finish_run(std::vector<RunEntry>& entries) {
    Vault& v = *e_.vault;
    std::vector<size_t> changed;
    try {
      v.flush_staged(batch_);
      for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].staged) continue;
        try {
          v.finish_staged(batch_, *entries[i].staged);
        } catch (const norv::Error& err) {
          if (err.kind() == norv::error::Kind::Changed) {
            changed.push_back(i);
          } else if (!ends_wave(err)) {
            // The op's own name failed it, as an unstaged write would have.
            undo(entries[i]);
            entries[i].outcome = Outcome{std::nullopt, err.message()};
          } else {
            throw;
          }
        }
      }
    } catch (const norv::Error& err) {
      // Nothing of the run is reported done: its ops are applied again by a later pull.
      v.drop_staged(batch_);
      for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->staged) undo(*it);
      e_.resume_back_to(entries.front().seq_before);
      throw error::Error(err);
    }
    return changed;
  }

  EngineCore& e_;
  const std::vector<PulledOp>& wave_;
  vault::Batch& batch_;
  std::vector<Applied>& out_;
  const std::unordered_map<state::Uuid, int64_t, norv::uuid::Hash> latest_;
  size_t consumed_ = 0;
  // The ops whose staged writes wait to be settled, and their local paths.
  std::vector<RunEntry> run_;
  std::unordered_set<std::string> run_paths_;
};

}  // namespace

size_t EngineCore::apply_wave(const std::vector<PulledOp>& wave, vault::Batch& batch, std::vector<Applied>& out) {
  return WaveApply(*this, wave, batch, out).run();
}

}  // namespace norv::sync::engine
