// Event and activity lines, the status built from the sync files, and the status stream that
// prints it only when it changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "cli/commands/sync_events.hpp"
#include "cli/tests/sync/support.hpp"
#include "core/platform/clock.hpp"
#include "sync/config.hpp"
#include "sync/enrol.hpp"
#include "sync/lease.hpp"
#include "sync/state.hpp"

namespace {

namespace cs = norv::cli::commands::sync;
namespace st = norv::sync::engine::status;
namespace ss = norv::sync::state;
using norv::cli::testing::capture_stdout;
using norv::cli::testing::TempRoot;
using norv::sync::EventLevel;
using norv::sync::SyncEvent;

// Covers what the sync command prints while it runs: event lines, activity lines and the status.
// Events go through a sink, whose label and JSON flag choose the form; the activity reporter
// prints when work starts or ends. The status is built from the configuration, state and lease
// files alone, which the tests write by hand, and StatusPasses compares each pass with the last to
// print changes. The clock and the process probe are global hooks, put back after use.
const ss::Uuid kSpace = *ss::parse_uuid("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

TEST(SyncEventLine, Forms) {
  struct Case {
    const char* name;
    cs::EventSink sink;
    SyncEvent event;
    const char* want;
  };
  const cs::SpaceLabel team{kSpace, "Team \"notes\""};
  // In text form the line is the message, with the space's name in brackets before it; time, level
  // and path appear only in JSON. There an absent path or space leaves its member out, and the
  // quotes in the name are escaped.
  for (const auto& c : {
           Case{"vault, text", {}, {"2026-01-01T00:00:00Z", EventLevel::Warn, "connected", "a.md"}, "connected"},
           Case{"space, text", {team, false}, {"t", EventLevel::Info, "pulled 2 files", std::nullopt},
                "[Team \"notes\"] pulled 2 files"},
           Case{"vault, json, no path", {std::nullopt, true}, {"t0", EventLevel::Info, "hello", std::nullopt},
                R"({"at":"t0","level":"info","message":"hello","t":"log"})"},
           Case{"space, json, path", {team, true}, {"t1", EventLevel::Warn, "skipped", "x/y.md"},
                R"({"at":"t1","level":"warn","message":"skipped","path":"x/y.md",)"
                R"("space":{"id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","name":"Team \"notes\""},"t":"log"})"},
           Case{"error level", {std::nullopt, true}, {"t2", EventLevel::Error, "Sync stopped: x", std::nullopt},
                R"({"at":"t2","level":"error","message":"Sync stopped: x","t":"log"})"},
       })
    EXPECT_EQ(cs::event_line(c.sink, c.event), c.want) << c.name;
}

TEST(SyncEventLine, PrintedWithNewlineAndDiscardPrintsNothing) {
  std::string out = capture_stdout([] {
    cs::print_sync_event({std::nullopt, true}, SyncEvent{"t", EventLevel::Info, "one", std::nullopt});
    cs::discard_event(SyncEvent{"t", EventLevel::Info, "two", std::nullopt});
    // A default sink has no label and prints text, so the third event comes out as the bare word.
    // The discarded second one leaves no trace in the output.
    cs::event_printer(std::make_shared<cs::EventSink>())(SyncEvent{"t", EventLevel::Info, "three", std::nullopt});
  });
  EXPECT_EQ(out, "{\"at\":\"t\",\"level\":\"info\",\"message\":\"one\",\"t\":\"log\"}\nthree\n");
}

// An engine's message may carry bytes from a file name: the line still prints, made safe.
TEST(SyncEventLine, UnsafeBytesNeverStopTheLine) {
  std::string out = capture_stdout([] {
    // A byte that is not valid UTF-8 is replaced by U+FFFD, the bytes ef bf bd, in the message as
    // in the path; otherwise the line would not be valid JSON.
    cs::print_sync_event({std::nullopt, true}, SyncEvent{"t", EventLevel::Warn, "bad \xff name", "x\xfe.md"});
    // The escape byte is replaced the same way in text form, so a message cannot drive the
    // terminal. The "[31m" after it is printable and stays.
    cs::print_sync_event({}, SyncEvent{"t", EventLevel::Info, "red \x1b[31m text", std::nullopt});
  });
  EXPECT_EQ(out,
            "{\"at\":\"t\",\"level\":\"warn\",\"message\":\"bad \xef\xbf\xbd name\",\"path\":\"x\xef\xbf\xbd.md\",\"t\":\"log\"}\n"
            "red \xef\xbf\xbd[31m text\n");
}

TEST(SyncActivity, LinesOnlyWhenTheCountCrossesZero) {
  const std::string on = "{\"active\":true,\"t\":\"activity\"}\n";
  const std::string off = "{\"active\":false,\"t\":\"activity\"}\n";
  struct Case {
    const char* name;
    std::vector<bool> calls;
    std::string want;
  };
  // Only the steps from 0 to 1 and from 1 to 0 print. With three engines the count goes 1, 2, 3,
  // 2, 1, 0, which gives one line at the start and one at the end.
  for (const auto& c : {
           Case{"three engines at once", {true, true, true, false, false, false}, on + off},
           Case{"one engine starts and stops while another works", {true, true, false, false}, on + off},
           Case{"engines one after another", {true, false, true, false}, on + off + on + off},
       }) {
    // A new reporter for each case starts its count at zero, so the cases do not affect each
    // other.
    auto report = cs::activity_reporter(true);
    ASSERT_TRUE(report);
    std::string out = capture_stdout([&] {
      for (bool b : c.calls) (*report)(b);
    });
    EXPECT_EQ(out, c.want) << c.name;
  }
  // Activity lines exist in JSON form only, so without it there is no reporter, and a caller has
  // to test for that.
  EXPECT_FALSE(cs::activity_reporter(false));
}

// A vault with sync set up, its state saved, and a lease written by hand.
struct SyncFiles {
  TempRoot root;
  void configure() const {
    norv::sync::enrol::write_config(root.path, "wss://127.0.0.1:9/v1/sync", kSpace, "00112233445566778899aabbccddeeff",
                                    std::string("laptop"));
  }
  // No space id means the vault's own state. Before anything is saved this gives a fresh state,
  // which the tests then save.
  ss::State state() const { return ss::State::load_space(root.path, std::nullopt); }
  void lease(int64_t age_ms, bool connected) const {
    ss::Lease l;
    // The test's own process is certainly running, so the default probe finds the lease's holder
    // alive.
    l.pid = uint32_t(::getpid());
    l.device_id = kSpace;
    l.started_at = "2026-01-01T00:00:00Z";
    // Dating the heartbeat back gives the lease an age without waiting. It uses the lease clock,
    // so a fixed clock makes the age exact.
    l.heartbeat_ms = ss::lease_now_ms() - age_ms;
    l.connected = connected;
    l.write(root.path);
  }
};

// ESRCH says there is no such process, so the lease is stale however fresh its heartbeat.
int probe_gone(uint32_t) { return ESRCH; }
// EPERM says the process exists but belongs to another user, so it counts as alive.
int probe_refused(uint32_t) { return EPERM; }

// A clock standing still, so a lease's age is exact.
norv::platform::clock::TimePoint fixed_now() {
  return norv::platform::clock::TimePoint(std::chrono::milliseconds(1'800'000'000'000));
}

TEST(SyncOfflineStatus, PhaseAndStaleness) {
  struct Case {
    const char* name;
    bool configured;
    int64_t age_ms;
    bool connected;
    // Null stands for the default probe, which looks for the real process.
    ss::AliveProbe probe;
    bool pending;
    bool push_block;
    st::Phase phase;
    bool stale;
  };
  // Set before any lease is written, so that writing it and reading its age use the same instant;
  // the limit of 30000 ms could not be tested to the millisecond otherwise.
  norv::platform::clock::set_now(fixed_now);
  // Offline has several causes and just two are stale: a heartbeat over 30000 ms old and a process
  // that is gone. A missing configuration or connection is offline with a live runner. Among the
  // online phases a push block outranks pending work, and pending work outranks idle.
  for (const auto& c : {
           Case{"not configured, live lease", false, 0, true, nullptr, false, false, st::Phase::Offline, false},
           Case{"live, connected, nothing pending", true, 0, true, nullptr, false, false, st::Phase::Idle, false},
           Case{"a pending commit", true, 0, true, nullptr, true, false, st::Phase::Working, false},
           Case{"a quota block wins over a pending commit", true, 0, true, nullptr, true, true, st::Phase::PullOnly,
                false},
           Case{"heartbeat 30000 ms old is still live", true, 30000, true, nullptr, false, false, st::Phase::Idle,
                false},
           Case{"heartbeat 30001 ms old", true, 30001, true, nullptr, false, false, st::Phase::Offline, true},
           Case{"process gone, fresh heartbeat", true, 0, true, probe_gone, false, false, st::Phase::Offline, true},
           Case{"another user's process", true, 0, true, probe_refused, false, false, st::Phase::Idle, false},
           Case{"not connected", true, 0, false, nullptr, false, false, st::Phase::Offline, false},
       }) {
    SyncFiles f;
    if (c.configured) f.configure();
    ss::State s = f.state();
    if (c.pending) s.pending = ss::Pending{};
    if (c.push_block) s.push_block = ss::PushBlock{2, 1, "t"};
    s.save(f.root.path);
    f.lease(c.age_ms, c.connected);
    ss::set_alive_probe(c.probe);
    st::Status got = st::offline_status(f.root.path);
    // Put back right after the one call that needs it, before an ASSERT below can leave the test.
    ss::set_alive_probe(nullptr);
    EXPECT_EQ(got.phase, c.phase) << c.name;
    // The runner is reported even when it is stale or the phase is offline, so its age and
    // staleness can still be shown.
    ASSERT_TRUE(got.runner) << c.name;
    EXPECT_EQ(got.runner->stale, c.stale) << c.name;
    EXPECT_EQ(got.runner->age_ms, c.age_ms) << c.name;
    EXPECT_EQ(got.configured, c.configured) << c.name;
    EXPECT_EQ(got.device_name, c.configured ? "laptop" : "unnamed device") << c.name;
  }
  norv::platform::clock::set_now(nullptr);
}

TEST(SyncOfflineStatus, NoStateFileShowsNoDevice) {
  SyncFiles f;
  // Nothing has been written to this folder, so there is no saved device id to show and no lease
  // to report a runner from.
  st::Status s = st::offline_status(f.root.path);
  EXPECT_FALSE(s.device_id);
  EXPECT_FALSE(s.runner);
  EXPECT_EQ(s.phase, st::Phase::Offline);
  EXPECT_FALSE(ss::exists(f.root.path)) << "building a status writes no state";
}

TEST(SyncStatusStream, PrintsOnlyWhenSomethingButTheAgeChanges) {
  SyncFiles f;
  f.configure();
  f.state().save(f.root.path);
  f.lease(0, true);
  cs::StatusPasses passes(f.root.path);
  auto first = passes.next();
  ASSERT_TRUE(first) << "the first pass always prints";
  EXPECT_EQ(first->back(), '\n');
  EXPECT_NE(first->find("\"phase\":\"idle\""), std::string::npos) << *first;
  EXPECT_FALSE(passes.next()) << "nothing changed";
  // The age changes but stays under 30000 ms, so the runner's staleness, and with it the rest of
  // the line, is as before.
  f.lease(1500, true);
  EXPECT_FALSE(passes.next()) << "only the heartbeat aged";
  // Past the limit the staleness flips, which is a change beyond the age and has to print.
  f.lease(31000, true);
  auto stale = passes.next();
  ASSERT_TRUE(stale) << "the runner turned stale";
  EXPECT_NE(stale->find("\"stale\":true"), std::string::npos) << *stale;
  ss::request_stop(f.root.path);
  EXPECT_TRUE(passes.next()) << "a stop request is a change";
}

TEST(SyncStatusStream, WithoutAStateFileEveryPassPrints) {
  SyncFiles f;
  cs::StatusPasses passes(f.root.path);
  ASSERT_TRUE(passes.next());
  // Long enough for the time stamp to differ between the passes; within the same millisecond the
  // two could compare equal.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(passes.next()) << "a fresh state is stamped with the time of each pass";
}

TEST(SyncStatusStream, AnUnreadableStateSkipsThePass) {
  SyncFiles f;
  f.state().save(f.root.path);
  cs::StatusPasses passes(f.root.path);
  ASSERT_TRUE(passes.next());
  // The byte ff makes the file unreadable as JSON. The stream is a temporary, so it is flushed and
  // closed at the end of this statement, before the next pass reads.
  std::ofstream(ss::state_path(f.root.path), std::ios::binary) << "{\"version\":1,\xff}";
  // An unreadable state gives no line and does not throw, so to the caller it looks like a pass
  // without changes.
  EXPECT_FALSE(passes.next());
  ss::State::fresh(f.root.path).save(f.root.path);
  EXPECT_TRUE(passes.next()) << "the next readable state prints";
}

TEST(SyncStatusStream, ThreadPrintsAtOnceAndEndsWhenDropped) {
  SyncFiles f;
  f.state().save(f.root.path);
  // The stream is dropped at the end of the lambda, while output is still captured, so what its
  // thread printed is caught. It prints its first pass even when dropped at once.
  std::string out = capture_stdout([&] { auto stream = cs::spawn_status_stream(f.root.path); });
  ASSERT_FALSE(out.empty());
  // The first newline being the last character proves that there is exactly one line, and that it
  // is complete.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line, the first pass's: " << out;
  // Log and activity lines carry this member, so its absence is how a reader of the mixed output
  // tells a status line apart.
  EXPECT_EQ(out.find("\"t\""), std::string::npos) << "a status line has no \"t\" member";
}

}  // namespace
