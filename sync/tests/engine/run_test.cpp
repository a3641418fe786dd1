// The run loop under a driven clock: back-off between connection attempts, its reset after a
// long link, stop requests during waits, the idle wait and its ping, the ready wait, the first
// connection with fail_fast, and a local failure that must not turn into a storm of hellos.
#include <thread>
#include <tuple>

#include <cerrno>

#include "core/error.hpp"
#include "core/write/atomic.hpp"
#include "sync/engine/link.hpp"
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

struct Attempts {
  std::mutex m;
  std::vector<int64_t> waited;  // ms slept before each attempt
  int64_t slept = 0;
};

class RunLoop : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    clock = std::make_shared<DrivenTiming>();
    clock->on_sleep = [this](DrivenTiming&) {
      std::lock_guard lock(attempts.m);
      attempts.slept += 200;  // every sleep of these runs is a 200 ms slice
    };
  }
  // A run whose connector fails `fail_first` times before it connects to `url` (or always,
  // when `url` is empty) and asks for stop at attempt `stop_at`.
  EngineRun make_run(const std::string& url, size_t fail_first, size_t stop_at) {
    EngineRun r;
    r.root = dir.path;
    r.url = url;
    r.token = "good-token";
    r.stop = stop;
    r.on_event = [this](const SyncEvent& ev) {
      std::lock_guard lock(events_m);
      events.push_back(ev);
    };
    r.connect = [this, fail_first, stop_at](const std::string& u, const norv::proto::ws::ConnectOptions& o) {
      size_t n;
      {
        std::lock_guard lock(attempts.m);
        attempts.waited.push_back(attempts.slept);
        attempts.slept = 0;
        n = attempts.waited.size();
      }
      if (n >= stop_at) {
        stop->store(true);
        throw norv::proto::LinkError::transport("cannot connect: stopped");
      }
      if (u.empty() || n <= fail_first) throw norv::proto::LinkError::transport("cannot connect: refused");
      return WsTransport::connect(u, o);
    };
    return r;
  }
  std::unique_ptr<Engine<VaultCrypto>> engine(config::Config c = test_config()) {
    auto e = open(std::move(c));
    e->timing = clock;
    e->stop = stop;
    return e;
  }
  std::shared_ptr<DrivenTiming> clock;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  Attempts attempts;
};

TEST_F(RunLoop, BackOffDoublesToFifteenSeconds) {
  auto result = EngineCore::run_inner(engine(), make_run("", 99, 7));
  EXPECT_FALSE(result) << result->message();
  EXPECT_EQ(attempts.waited, (std::vector<int64_t>{0, 1000, 2000, 4000, 8000, 15000, 15000}));
}

// A session whose quiet wait is measured on the engine's driven clock: a read returns Timeout
// once that clock has passed `until`, however fast or slow the machine receives.
struct QuietUntil : Session {
  Session& s;
  const DrivenTiming& clock;
  int64_t until;
  QuietUntil(Session& session, const DrivenTiming& c, int64_t at) : s(session), clock(c), until(at) {}
  Message read(std::chrono::milliseconds) override {
    for (;;) {
      if (clock.ms.load() >= until) return Message{};
      Message m = s.read(std::chrono::milliseconds(10));
      if (m.kind != Message::Kind::Timeout) return m;
    }
  }
  void send_text(const std::string& text) override { s.send_text(text); }
  void send_binary(const std::string& bytes) override { s.send_binary(bytes); }
  void ping(const std::string& payload) override { s.ping(payload); }
  void send_long_text(size_t bytes) override { s.send_long_text(bytes); }
  void send_binary_start(const std::string& bytes) override { s.send_binary_start(bytes); }
  void hold(size_t most) override { s.hold(most); }
  void release() override { s.release(); }
  void close() override { s.close(); }
  void drop() override { s.drop(); }
};

TEST_F(RunLoop, BackOffAfterALostLinkDependsOnItsAge) {
  // The server drops the link once the driven clock has moved 40 s or 2 s past the connection
  // (each empty receive counts `step_ms`, so either takes a few receives): the first is a long
  // link, after which the back-off starts again at a second; the second is not.
  for (auto [step_ms, link_ms, after_link] : {std::tuple{5000, 40000, 1000}, std::tuple{250, 2000, 8000}}) {
    SCOPED_TRACE(link_ms);
    clock->idle_step_ms = step_ms;
    stop->store(false);
    attempts.waited.clear();
    attempts.slept = 0;
    World w;
    std::vector<Server::Script> scripts = {[&, link_ms = link_ms](Session& s) {
      QuietUntil quiet(s, *clock, clock->ms.load() + link_ms);
      serve_world(quiet, w);
      s.drop();
    }};
    Server server(options(), scripts);
    auto result = EngineCore::run_inner(engine(), make_run(server.url(), 3, 5));
    EXPECT_FALSE(result);
    ASSERT_EQ(attempts.waited.size(), 5u);
    EXPECT_EQ(attempts.waited[1], 1000);
    EXPECT_EQ(attempts.waited[3], 4000);
    EXPECT_EQ(attempts.waited[4], after_link);
    auto m = messages();
    // A drop is seen by a receive or by a send, whichever comes first.
    EXPECT_NE(std::find_if(m.begin(), m.end(),
                           [](const std::string& s) {
                             return s == "Sync link lost (sync transport: server closed the connection); reconnecting" ||
                                    s == "Sync link lost (sync transport: the socket task has stopped); reconnecting";
                           }),
              m.end())
        << ::testing::PrintToString(m);
  }
}

TEST_F(RunLoop, StopDuringABackOffEndsTheRunWithinASlice) {
  int64_t asked_at = 0, ended_at = 0;
  clock->on_sleep = [&](DrivenTiming& c) {
    // Halfway into the 15 s wait.
    if (!asked_at && c.ms.load() >= 1000000 + 1000 + 2000 + 4000 + 8000 + 7000) {
      asked_at = c.ms.load();
      std::ofstream(fs::path(dir.path) / ".norv/sync/stop") << "";
    }
  };
  auto e = engine();
  e->state.save(dir.path);
  auto result = EngineCore::run_inner(std::move(e), make_run("", 99, 99));
  ended_at = clock->ms.load();
  EXPECT_FALSE(result);
  ASSERT_NE(asked_at, 0);
  EXPECT_LE(ended_at - asked_at, 200);
  EXPECT_TRUE(messages().empty()) << "a stop is no event";
}

TEST_F(RunLoop, FailFastReturnsTheFirstConnectError) {
  EngineRun r = make_run("", 99, 99);
  r.fail_fast = true;
  auto e = engine();
  e->state.save(dir.path);
  auto result = EngineCore::run_inner(std::move(e), std::move(r));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->message(), "sync transport: cannot connect: refused");
  EXPECT_EQ(attempts.waited.size(), 1u);
  auto st = state::State::load_space(dir.path, std::nullopt);
  EXPECT_EQ(st.last_error, "sync transport: cannot connect: refused");
}

TEST_F(RunLoop, IdleWaitLengthPingAndEarlyEnds) {
  World w;
  auto server = serve(w);
  config::Config c = test_config();
  c.poll_ms = 100;
  auto e = engine(c);
  auto t = link_up(*e, *server);

  int64_t before = clock->ms.load();
  EXPECT_EQ(e->idle_wait(*t), IdleEnd::TimeUp);
  EXPECT_EQ(clock->ms.load() - before, 250) << "poll_ms 100 idles 250 ms";
  EXPECT_TRUE(w.frames_of("ping").empty());

  // 45 s after the last sign of life the idle link is pinged, once.
  e->link_side.heard(clock->now() - std::chrono::seconds(45));
  e->idle_wait(*t);
  e->idle_wait(*t);
  // A ping sent here arrives after any the idle waits sent.
  norv::sync::engine::link::send(*t, {norv::proto::frames::client::Ping{}});
  for (int i = 0; i < 200 && w.frames_of("ping").size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(w.frames_of("ping").size(), 2u) << "one ping from the idle waits, one sent here";

  auto wake = std::make_shared<std::atomic<uint64_t>>(3);
  e->attach_wake(wake);
  e->config.poll_ms = 5000;
  wake->store(4);
  before = clock->ms.load();
  EXPECT_EQ(e->idle_wait(*t), IdleEnd::Wake);
  EXPECT_LT(clock->ms.load() - before, 5000);
  stop->store(true);
  EXPECT_EQ(e->idle_wait(*t), IdleEnd::Stop);
}

TEST_F(RunLoop, NoReadyWithinThirtySecondsFailsTheHandshake) {
  World w;
  w.never_ready = true;
  auto server = serve(w);
  clock->idle_step_ms = 1000;
  auto e = engine();
  auto t = WsTransport::connect(server->url());
  int64_t before = clock->ms.load();
  try {
    e->handshake(*t, "good-token");
    ADD_FAILURE();
  } catch (const error::Error& err) {
    EXPECT_EQ(err.message(), "sync transport: timed out waiting for ready");
  }
  EXPECT_GE(clock->ms.load() - before, 30000);
  EXPECT_LT(clock->ms.load() - before, 32000);
}

TEST_F(RunLoop, RevokedTokenBacksOffAndShowsInLastError) {
  World w;
  w.token = "another";
  w.quiet = std::chrono::milliseconds(300);
  auto server = serve(w, 6);
  auto e = engine();
  e->state.save(dir.path);
  auto result = EngineCore::run_inner(std::move(e), make_run(server->url(), 0, 6));
  EXPECT_FALSE(result);
  EXPECT_EQ(attempts.waited, (std::vector<int64_t>{0, 1000, 2000, 4000, 8000, 15000}));
  auto st = state::State::load_space(dir.path, std::nullopt);
  // Retried for ever, and the error says how often and since when.
  ASSERT_TRUE(st.last_error);
  EXPECT_EQ(st.last_error->rfind("server error bad_token: unknown token (repeated ", 0), 0u) << *st.last_error;
  EXPECT_NE(st.last_error->find(" times since 20"), std::string::npos) << *st.last_error;
}

// A server that accepts the connection and never answers its handshake: the run's stop check
// reaches the connect, which gives up on stop rather than at its own 30 s limit.
TEST_F(RunLoop, StopReachesAConnectThatHangs) {
  Server::Options o = options();
  o.mode = Server::Mode::Silent;
  Server server(o, {[](Session&) {}});
  std::string seen;
  EngineRun r = make_run(server.url(), 0, 99);
  std::atomic<bool> asked{false};
  r.connect = [&](const std::string& u, const norv::proto::ws::ConnectOptions& opts) {
    // The stop is asked for while the connect waits: at its first look at the run's stop check.
    norv::proto::ws::ConnectOptions o = opts;
    o.stop = [&, inner = opts.stop] {
      if (!asked.exchange(true)) stop->store(true);
      return inner && inner();
    };
    try {
      return WsTransport::connect(u, o);
    } catch (const norv::proto::LinkError& e) {
      seen = e.what();
      throw;
    }
  };
  auto result = EngineCore::run_inner(engine(), std::move(r));
  EXPECT_FALSE(result);
  EXPECT_TRUE(asked) << "the connect never looked at the run's stop check";
  EXPECT_EQ(seen, "cannot connect: stopped while connecting");
}

// A cycle that keeps failing on a local write: the same link is said hello to again only after
// a growing wait, and a stop still ends the run within a slice.
TEST_F(RunLoop, LastingLocalFailureBacksOffItsHandshakes) {
  World w;
  // Also ends a run that would hello without pause, so that such a fault fails here rather than hangs.
  norv::sync::engine::testing::before_pull = [&] {
    {
      std::lock_guard lock(w.m);
      if (w.hellos > 20) stop->store(true);
    }
    throw norv::Error::io("/vault/a.md", "No space left on device");
  };
  w.quiet = std::chrono::milliseconds(20000);
  auto server = serve(w);
  int64_t start = clock->ms.load(), asked_at = 0;
  clock->on_sleep = [&](DrivenTiming& c) {
    if (!asked_at && c.ms.load() - start >= 40000) {
      asked_at = c.ms.load();
      stop->store(true);
    }
  };
  auto result = EngineCore::run_inner(engine(), make_run(server->url(), 0, 99));
  EXPECT_FALSE(result);
  ASSERT_NE(asked_at, 0);
  EXPECT_LE(clock->ms.load() - asked_at, 200);
  // Hellos at 0, 1, 3, 7, 15 and 30 s of the driven clock, and none in a burst.
  std::lock_guard lock(w.m);
  EXPECT_GE(w.hellos, 5u);
  EXPECT_LE(w.hellos, 6u);
  auto st = state::State::load_space(dir.path, std::nullopt);
  EXPECT_EQ(st.last_error, "io error at /vault/a.md: No space left on device");
}

std::atomic<bool> own_files_full{false};
int refuse_while_full(norv::write::testing::Step) { return own_files_full.load() ? ENOSPC : 0; }

// Every local failure of a cycle (a vault file, the index, the state's own file on a full disk)
// is waited out on the same link: the run never ends on it, the state shows it while it lasts
// (where the state can be written), and once it clears a cycle goes through and clears it.
TEST_F(RunLoop, EveryLocalFailureIsWaitedOutAndClearedByTheNextGoodCycle) {
  enum class Fault { VaultFile, Index, OwnFiles };
  struct Case {
    const char* name;
    Fault fault;
    const char* shown;
  };
  for (auto c : {Case{"a vault file", Fault::VaultFile, "io error at /vault/a.md: No space left on device"},
                 Case{"the index", Fault::Index, "io error at /vault/.norv/index.db: No space left on device (os error 28)"},
                 Case{"the state's own file", Fault::OwnFiles, nullptr}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fs::path(dir.path) / ".norv/sync");
    put("note.md", std::string("written before a full disk at ") + c.name + "\n");
    World w;
    w.quiet = std::chrono::milliseconds(20000);
    auto server = serve(w, 4);
    int pulls = 0;
    std::optional<std::string> shown;
    norv::write::testing::set_fail_hook(refuse_while_full);
    norv::sync::engine::testing::before_pull = [&] {
      ++pulls;
      if (pulls == 3) shown = state::State::load_space(dir.path, std::nullopt).last_error;
      own_files_full = c.fault == Fault::OwnFiles && pulls <= 3;
      if (pulls > 3) return;
      if (c.fault == Fault::VaultFile) throw norv::Error::io("/vault/a.md", "No space left on device");
      if (c.fault == Fault::Index)
        throw norv::Error::index(norv::Error::io_errno("/vault/.norv/index.db", ENOSPC).message(), 13, ENOSPC);
    };
    clock->on_idle = [&](DrivenTiming&) {
      std::lock_guard lock(w.m);
      if (w.commit_frames > 0) stop->store(true);
    };
    auto result = EngineCore::run_inner(engine(), make_run(server->url(), 0, 99));
    norv::write::testing::set_fail_hook(nullptr);
    own_files_full = false;
    norv::sync::engine::testing::before_pull = nullptr;
    clock->on_idle = nullptr;
    stop->store(false);
    EXPECT_FALSE(result) << result->message();
    EXPECT_GE(pulls, 4);
    {
      std::lock_guard lock(w.m);
      EXPECT_GE(w.commit_frames, 1u) << "the note was not pushed once the failure cleared";
    }
    if (c.shown) EXPECT_EQ(shown.value_or("(none)"), c.shown);
    EXPECT_EQ(state::State::load_space(dir.path, std::nullopt).last_error, std::nullopt);
  }
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// Each wait on the server (its ready, the backlog's end, a commit's answer) looks for a stop
// request while it waits; stopped before the backlog ended, the cycle commits nothing.
TEST_F(RunLoop, EveryWaitOnTheServerEndsSoonAfterAStopRequest) {
  enum class Wait { Ready, OpsEnd, Answer };
  struct Case {
    const char* name;
    Wait wait;
  };
  for (auto c : {Case{"ready", Wait::Ready}, Case{"ops_end", Wait::OpsEnd}, Case{"commit answer", Wait::Answer}}) {
    SCOPED_TRACE(c.name);
    const fs::path stop_file = fs::path(dir.path) / ".norv/sync/stop";
    fs::remove(stop_file);
    put("note.md", std::string("written before the wait on ") + c.name + "\n");
    World w;
    w.never_ready = c.wait == Wait::Ready;
    w.no_ops_end = c.wait == Wait::OpsEnd;
    w.hold_accepted = c.wait == Wait::Answer;
    w.quiet = std::chrono::milliseconds(20000);
    auto server = serve(w);
    config::Config cfg = test_config();
    cfg.commit_wait_ms = 60000;
    auto e = engine(cfg);
    int64_t asked_at = 0, waiting_since = 0;
    clock->on_idle = [&](DrivenTiming& t) {
      // A second into the wait the user asks for a stop, as `sync stop` does.
      if (asked_at == 0 && !w.frames_of(c.wait == Wait::Answer ? "commit" : "hello").empty()) {
        if (waiting_since == 0) waiting_since = t.ms.load();
        if (t.ms.load() - waiting_since < 1000) return;
        fs::create_directories(stop_file.parent_path());
        std::ofstream(stop_file) << "";
        asked_at = t.ms.load();
      }
    };
    auto t = WsTransport::connect(server->url());
    e->handshake(*t, "good-token");
    if (c.wait != Wait::Ready) e->run_cycle(*t);
    const int64_t ended_at = clock->ms.load();
    clock->on_idle = nullptr;
    ASSERT_NE(asked_at, 0);
    EXPECT_LE(ended_at - asked_at, 200);
    EXPECT_EQ(e->link_side.connected, c.wait != Wait::Ready);
    if (c.wait == Wait::OpsEnd) EXPECT_TRUE(w.frames_of("commit").empty()) << "a commit on top of an unseen backlog";
    if (c.wait == Wait::Answer) {
      auto st = state::State::load_space(dir.path, std::nullopt);
      EXPECT_TRUE(st.pending) << "the commit in flight stays pending for the next run";
    }
  }
}

}  // namespace
}  // namespace enginetest
