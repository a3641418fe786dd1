// The outer life of an engine: connect, hello and ready, cycles with idle waits and pings
// between them, a re-handshake or a reconnection with back-off after a link error, and the end
// on a stop request, a rotated space key or an error it cannot get past.
#include <cstdio>

#include "core/vault/vault.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/link.hpp"

namespace norv::sync::engine {

bool is_local_failure(const error::Error& e) {
  if (e.kind() != error::Kind::Core || !e.core()) return false;
  const norv::error::Error& c = *e.core();
  // The index says "disk full" as SQLite does, with the system's cause beside it.
  return c.kind() == norv::error::Kind::Io || (c.kind() == norv::error::Kind::Index && c.index_os_error() != 0);
}

bool is_link_error(const error::Error& e) {
  switch (e.kind()) {
    case error::Kind::Transport:
    case error::Kind::Server: return true;
    case error::Kind::Core: return is_local_failure(e);
    default: return false;
  }
}

void EngineCore::save_after_error(const error::Error& e) {
  state.last_error = e.message();
  try {
    save_state();
  } catch (const std::exception&) {
    // The text stays in memory; the next good save writes it.
  }
}

void EngineCore::handshake(WsTransport& t, std::string_view token) {
  // Transfers of the last link end with it; this one sets the process-wide transfer limit.
  pull_side.fetch.reset();
  pull_side.in_flight.clear();
  pull_side.wanted.clear();
  push_side.reading_back.clear();
  retry_set_aside();
  pull_side.link_begins(state.last_seq);
  fetch::set_limit(config.fetch_parallel);

  // Built in place, so that the one copy of the token outside its owner is wiped once sent.
  proto::frames::ClientFrame frame{proto::frames::client::Hello{}};
  auto& h = std::get<proto::frames::client::Hello>(frame.v);
  h.v = 1;
  h.token = token;
  h.vault_id = config.vault_id;
  auto kh = crypto().key_hash();
  h.key_hash.assign(kh.begin(), kh.end());
  h.since_seq = state.last_seq;
  h.device_id = state.device_id;
  h.device_name = config.resolved_device_name();
  h.epoch = is_space() ? current_epoch() : 0;
  try {
    link::send(t, frame);
  } catch (...) {
    crypto::wipe(h.token);
    throw;
  }

  const Instant end = timing->now() + kReadyWait;
  while (timing->now() < end) {
    // A stop ends the wait without ready; the caller's own look at the stop then ends the run.
    if (stop_due()) return;
    auto in = link::recv(t, kSlice);
    if (auto* f = std::get_if<proto::ws::InFrame>(&in)) {
      if (auto* r = std::get_if<proto::frames::server::Ready>(&f->frame.v)) {
        state.storage_used = r->storage_used;
        state.storage_limit = r->storage_limit;
        // This link's backlog ends with an ops_end of its own.
        pull_side.awaiting_ops_end = true;
        pull_side.ops_end_seen = false;
        link_side.up(r->seq);
        carry_error();
        link_side.heard(timing->now());
        if (state.push_block && !(state.storage_limit != 0 && state.storage_used >= state.storage_limit))
          state.push_block.reset();
        emit(EventLevel::Info, "Connected to the sync server");
        tell_dropped();
        return;
      }
      dispatch(t, std::move(f->frame));
    } else if (auto* b = std::get_if<proto::ws::InBlob>(&in)) {
      store_blob(b->cid, b->bytes);
    } else if (std::holds_alternative<proto::ws::Closed>(in)) {
      link_side.down();
      throw error::Error::transport("server closed during the handshake");
    } else {
      timing->idled(kSlice);
    }
  }
  throw error::Error::transport("timed out waiting for ready");
}

void EngineCore::ping_if_quiet(WsTransport& t) {
  if (timing->now() - link_side.last_activity < kPingAfter) return;
  link::send(t, {proto::frames::client::Ping{}});
  link_side.heard(timing->now());
}

IdleEnd EngineCore::idle_wait(WsTransport& t) {
  Millis poll = std::max(Millis(config.poll_ms), kMinIdle);
  const Instant end = timing->now() + poll;
  for (;;) {
    if (timing->now() >= end) return IdleEnd::TimeUp;
    if (stop_flag() || state::stop_requested(vault->root())) return IdleEnd::Stop;
    pump(t);
    ping_if_quiet(t);
    if (!pull_side.incoming.empty()) return IdleEnd::Ops;
    if (set_aside_due()) return IdleEnd::TimeUp;
    if (wake) {
      uint64_t w = wake->load();
      if (w != wake_seen) {
        wake_seen = w;
        return IdleEnd::Wake;
      }
    }
  }
}

namespace {

struct Runner {
  EngineCore& e;
  EngineRun& run;
  Timing& clock;

  bool stop_asked() const { return (run.stop && run.stop->load()) || state::stop_requested(run.root); }

  // Waits `secs`, looking for a stop request before every slice of at most 200 ms; true when
  // one came.
  bool wait(uint64_t secs) {
    const Instant end = clock.now() + std::chrono::seconds(secs);
    for (;;) {
      if (stop_asked()) return true;
      Instant now = clock.now();
      if (now >= end) return false;
      clock.sleep(std::min<Millis>(kStopCheck, std::chrono::duration_cast<Millis>(end - now)));
    }
  }

  std::unique_ptr<WsTransport> connect() {
    proto::ws::ConnectOptions o;
    o.stop = [this] { return stop_asked(); };
    try {
      return run.connect ? run.connect(run.url, o) : WsTransport::connect(run.url, o);
    } catch (const proto::LinkError& err) {
      throw error::Error::from_link(err);
    }
  }

  void say(EventLevel level, const std::string& message) {
    if (run.on_event) run.on_event(SyncEvent::make(level, message));
  }
};

}  // namespace

std::optional<error::Error> EngineCore::run_inner(std::unique_ptr<EngineCore> engine, EngineRun run) {
  EngineCore& e = *engine;
  Runner r{e, run, *e.timing};
  uint64_t backoff = 1;
  std::unique_ptr<WsTransport> link;
  // A fatal answer of the server (a revoked token, a deleted vault) is retried for ever; the
  // state's last error says which and since when, so a user sees why nothing syncs.
  struct Repeated {
    std::string message;
    std::string since;
    uint64_t times = 0;
  } fatal;

  // What a runner killed mid-write left behind goes first, before any wait for the server.
  if (!e.pull_side.swept && !e.is_space()) {
    e.pull_side.swept = true;
    sweep_temporaries(e.vault->root());
  }

  // A stop asked for before the run began ends it before it says hello.
  if (r.stop_asked()) return std::nullopt;

  // First connection.
  if (run.fail_fast) {
    try {
      link = r.connect();
    } catch (const error::Error& err) {
      try {
        state::record_error_in(run.root, run.space, err.message());
      } catch (const std::exception&) {
      }
      return err;
    }
  } else {
    for (;;) {
      try {
        link = r.connect();
        break;
      } catch (const error::Error& err) {
        std::fprintf(stderr, "connect failed (%s); retrying\n", err.message().c_str());
      }
      bool stopped = r.wait(backoff);
      backoff = next_backoff(backoff);
      if (stopped || r.stop_asked()) return std::nullopt;
    }
  }

  for (;;) {
    // Link start.
    const Instant linked_at = r.clock.now();
    std::optional<error::Error> failure;
    try {
      e.handshake(*link, run.token.text());
      // A core failure inside a cycle (a full disk, a failing write batch) is retried on the
      // same link, but only after a back-off of its own, so that a lasting failure does not
      // send hello after hello.
      uint64_t local_backoff = 1;
      for (;;) {
        if (e.stop_flag() || state::stop_requested(run.root)) return std::nullopt;
        // Changes whose content came damaged go into this cycle once their wait is over.
        e.retry_set_aside_if_due();
        try {
          e.run_cycle(*link);
          local_backoff = 1;
          fatal = {};
        } catch (const error::Error& err) {
          if (!is_link_error(err)) throw;
          // A full disk may refuse the state too: the error stays in memory for the next save.
          e.save_after_error(err);
          e.link_side.down();
          if (is_local_failure(err)) {
            bool stopped = r.wait(local_backoff);
            local_backoff = next_backoff(local_backoff);
            if (stopped) return std::nullopt;
          }
          e.handshake(*link, run.token.text());
          continue;
        }
        if (e.set_aside_due()) continue;
        // Off the busy road: only once nothing waits to be applied or pushed.
        if (e.pull_side.incoming.empty() && !e.state.pending) e.read_back_sent(*link);
        e.idle_wait(*link);
      }
    } catch (const error::Error& err) {
      failure = err;
    } catch (const norv::Error& err) {
      failure = error::Error(err);
    }

    // Ending a connection with an error.
    if (failure->kind() == error::Kind::Server) {
      if (fatal.message != failure->message()) fatal = {failure->message(), state::now_iso(), 0};
      ++fatal.times;
      e.state.last_error = fatal.times < 2 ? fatal.message
                                           : fatal.message + " (repeated " + std::to_string(fatal.times) +
                                                 " times since " + fatal.since + ")";
      try {
        e.save_state();
      } catch (const std::exception&) {
      }
    } else {
      e.save_after_error(*failure);
    }
    if (is_link_error(*failure)) {
      std::fprintf(stderr, "sync link lost (%s); reconnecting\n", failure->message().c_str());
      r.say(EventLevel::Warn, "Sync link lost (" + failure->message() + "); reconnecting");
      if (r.clock.now() - linked_at >= kLongLink) backoff = 1;
      for (;;) {
        bool stopped = r.wait(backoff);
        backoff = next_backoff(backoff);
        if (stopped || r.stop_asked()) return std::nullopt;
        try {
          auto next = r.connect();
          link = std::move(next);
          break;
        } catch (const error::Error& err) {
          std::fprintf(stderr, "reconnect failed (%s); retrying\n", err.message().c_str());
        }
      }
      continue;
    }
    if (failure->kind() == error::Kind::KeyRotated) {
      r.say(EventLevel::Info, "The space's key was rotated; restarting with the new key");
      return failure;
    }
    r.say(EventLevel::Error, "Sync stopped: " + failure->message());
    try {
      state::record_error_in(run.root, run.space, failure->message());
    } catch (const std::exception&) {
    }
    return failure;
  }
}

}  // namespace norv::sync::engine
