// One sync cycle (re-index, pull, plan and push pass after pass, pull again, record the time),
// its re-index run on a thread of its own while the first pull waits for the server, and the
// pump that takes in what the server sends between and inside longer waits.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>
#include <utility>

#include "core/reindex/reindex.hpp"
#include "core/vault/vault.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/link.hpp"

namespace norv::sync::engine {

namespace {

std::unordered_map<Cid, crypto::Bytes> cid_map_from_iter(std::vector<std::pair<Cid, crypto::Bytes>> pairs) {
  std::unordered_map<Cid, crypto::Bytes> out;
  for (auto& [c, b] : pairs) out[c] = std::move(b);
  return out;
}

// Milliseconds since the epoch of an RFC 3339 time; 0 for a text that does not read as one.
int64_t parse_iso_ms(const std::string& text) {
  int y, mo, d, h, mi;
  double s;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lfZ", &y, &mo, &d, &h, &mi, &s) != 6) return 0;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = 0;
  int64_t secs = int64_t(timegm(&tm));
  return secs * 1000 + int64_t(s * 1000.0);
}

}  // namespace

void Reindexing::start() {
  if (thread_.joinable()) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the re-index runs here, before the wait.
    run();
  }
}

void Reindexing::run() {
  try {
    reindex::whole_vault(vault_, false);
    // Read after the re-index wrote its rows, so the plan can take them as they are.
    if (read_ahead_) ahead = plan::read_ahead(vault_);
  } catch (...) {
    error_ = std::current_exception();
  }
}

void Reindexing::join() {
  if (thread_.joinable()) thread_.join();
}

void Reindexing::finish() {
  join();
  if (auto e = std::exchange(error_, nullptr)) std::rethrow_exception(e);
}

void EngineCore::report_skips(const std::vector<plan::Skip>& skips) {
  std::unordered_set<std::string> refused;
  state.refused_names.clear();
  for (const auto& s : skips) {
    if (s.reason == plan::SkipReason::Deferred) continue;
    if (s.reason == plan::SkipReason::RefusedName) {
      // Told once per path while it keeps its name; told again should it come back to one.
      refused.insert(s.path);
      state.refused_names[s.path] = std::string(plan::text_of(s.reason)) + " (" + s.detail + ")";
      if (push_side.refused_told.count(s.path)) continue;
      emit(EventLevel::Warn, "Not uploading " + s.path + ": " + std::string(plan::text_of(s.reason)) + " (" + s.detail + ")",
           s.path);
      continue;
    }
    emit(s.reason == plan::SkipReason::TooBig ? EventLevel::Warn : EventLevel::Info,
         "Not uploading " + s.path + ": " + std::string(plan::text_of(s.reason)), s.path);
  }
  push_side.refused_told = std::move(refused);
}

bool EngineCore::stop_asked() const { return stop && (stop->load() || state::stop_requested(vault->root())); }

bool EngineCore::stop_due() {
  if (!stop) return false;
  if (stop->load()) return true;
  const Instant now = timing->now();
  if (now >= stop_looked + kStopLook || now < stop_looked) {
    stop_looked = now;
    stop_file_seen = state::stop_requested(vault->root());
  }
  return stop_file_seen;
}

bool EngineCore::pump(WsTransport& t) {
  const Instant end = timing->now() + kSlice;
  bool got = false;
  for (;;) {
    auto in = link::recv(t, kSlice);
    bool drained = drain_fetched(t) > 0;
    if (auto* f = std::get_if<proto::ws::InFrame>(&in)) {
      dispatch(t, std::move(f->frame));
      got = true;
    } else if (auto* b = std::get_if<proto::ws::InBlob>(&in)) {
      store_blob(b->cid, b->bytes);
      got = true;
    } else if (std::holds_alternative<proto::ws::Closed>(in)) {
      link_side.down();
      throw error::Error::transport("server closed the connection");
    } else {
      timing->idled(kSlice);
      return got || drained;
    }
    if (drained) got = true;
    if (timing->now() >= end) return true;
  }
}

CycleReport EngineCore::run_cycle(WsTransport& t) {
  try {
    return cycle(t);
  } catch (const norv::Error& e) {
    throw error::Error(e);
  }
}

CycleReport EngineCore::cycle(WsTransport& t) {
  CycleReport report;
  struct BusyEnd {
    EngineCore& e;
    ~BusyEnd() {
      if (!e.busy) return;
      e.busy = false;
      if (e.on_busy) e.on_busy(false);
    }
  } busy_end{*this};

  // Once per engine, before the first re-index reads the names.
  if (!pull_side.twins_swept && !is_space()) {
    pull_side.twins_swept = true;
    std::vector<SetAside> renamed;
    try {
      renamed = set_twins_aside(*vault);
    } catch (const norv::Error&) {
      // Nothing renamed: the next runner tries again, and sync carries the name the vault reads.
    }
    for (const auto& t : renamed)
      emit(EventLevel::Warn, "Two names here stand for " + t.path + "; the one the vault did not read is now " + t.now,
           t.now);
  }

  const size_t aside_before = pull_side.set_aside.size();
  if (!pull_side.swept && !is_space()) {
    pull_side.swept = true;
    sweep_temporaries(vault->root());
  }

  auto push_blocked = [&] {
    return state.push_block && plan::wall_ms() - parse_iso_ms(state.push_block->since) < kPushBlockMs;
  };
  // The re-index and then a read of the files table run while the first pull waits for the
  // server; the first plan takes the rows when nothing was written to the index meanwhile.
  Reindexing reindexing(*vault, (!state.pending || state.pending->needs_replan) && !push_blocked());
  report.applied = pull(t, &reindexing);
  std::optional<plan::ReadAhead> ahead = std::move(reindexing.ahead);

  bool pushing = true;
  if (push_blocked()) {
    report.partial = true;
    pushing = false;
  }
  // Stopped before the server's backlog ended, or before its ops were applied: a commit now
  // could land on ops this device has not taken in.
  const PullSide& pulling = pull_side;
  if (pushing && ((pulling.awaiting_ops_end && !pulling.ops_end_seen) || !pulling.incoming.empty()) && stop_asked()) {
    report.partial = true;
    pushing = false;
  }

  if (pushing) {
    // Kept for this cycle's passes only: the next cycle plans after its own re-index.
    struct ListingEnd {
      EngineCore& e;
      ~ListingEnd() { e.push_side.listing.reset(); }
    } listing_end{*this};
    push_side.listing.emplace();
    bool left = false;
    for (int pass = 0; pass < kPushPasses; ++pass) {
      // A stop is honoured between commits; what is left is planned by the next run.
      if (pass > 0 && stop_asked()) {
        report.partial = true;
        left = true;
        break;
      }
      Pending commit;
      if (state.pending && !state.pending->needs_replan) {
        commit = std::move(*state.pending);
        state.pending.reset();
      } else {
        plan::LocalPlan p = plan(push_side.ops_limit, config.max_commit_bytes, ahead ? &*ahead : nullptr);
        ahead.reset();
        report_skips(p.skips);
        if (p.ops.empty()) {
          state.pending.reset();
          report.partial = false;
          left = true;
          break;
        }
        if (state.pending && state.pending->fingerprint == p.fingerprint) {
          commit.client_op_id = state.pending->client_op_id;
          commit.attempts = state.pending->attempts;
        } else {
          commit.client_op_id = state::new_uuid_v7();
          commit.attempts = 0;
        }
        commit.base_seq = state.last_seq;
        commit.ops = std::move(p.ops);
        commit.sources = std::move(p.sources);
        commit.outcomes = std::move(p.outcomes);
        commit.fingerprint = std::move(p.fingerprint);
        commit.accepted_seq.reset();
        commit.needs_replan = false;
        push_side.staged = cid_map_from_iter(std::move(p.blobs));
      }
      if (!busy) {
        busy = true;
        if (on_busy) on_busy(true);
      }
      size_t n_ops = commit.ops.size();
      uint64_t bytes = 0;
      for (const auto& s : commit.sources) bytes += s.len;
      PushStep step = push(t, std::move(commit));
      save_state();
      if (step == PushStep::Done) {
        report.pushed_ops += n_ops;
        report.pushed_bytes += bytes;
      } else if (step == PushStep::Stop) {
        report.partial = true;
        left = true;
        break;
      }
    }
    if (!left) report.partial = true;
  }

  auto more = pull(t);
  for (auto& a : more) report.applied.push_back(std::move(a));

  // Changes set aside (damaged content) wait for their next try: the cycle is not "fully"
  // synced while they do, and one that set some aside says so last.
  if (report.pushed_ops != 0 || !report.applied.empty() || pull_side.set_aside.size() > aside_before) {
    std::string line = report.partial ? "Synced a batch; more local changes remain" : "Fully synced";
    // Changes of other devices this one could not take, or files here no other device gets,
    // leave it short of fully synced.
    std::vector<std::string> short_of;
    if (!state.dropped.empty())
      short_of.push_back(std::to_string(state.dropped.size()) + " file(s) from other devices not applied (see sync status)");
    if (!state.refused_names.empty())
      short_of.push_back(std::to_string(state.refused_names.size()) + " file(s) here not uploaded (see sync status)");
    if (!pull_side.set_aside.empty())
      short_of.push_back(std::to_string(pull_side.set_aside.size()) + " change(s) set aside until the next connection");
    // A batch with more to come names only what was set aside.
    if (report.partial) short_of.erase(short_of.begin(), short_of.end() - (pull_side.set_aside.empty() ? 0 : 1));
    else if (!short_of.empty()) line = "Synced";
    for (const auto& part : short_of) line += "; " + part;
    emit(EventLevel::Info, std::move(line));
  }

  state.last_sync_at = state::now_iso();
  // Through: an earlier cycle's failure is no longer the last word.
  error_before.reset();
  tell_stored_damaged();
  save_state();

  report.last_seq = state.last_seq;
  report.push_block = state.push_block;
  return report;
}

}  // namespace norv::sync::engine
