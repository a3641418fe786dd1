// The runner lease: its file, the liveness rule, the keeper and its links, processes racing
// for it or taking it over from a stopped holder, and the stop request.
#include "sync/lease.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>

#include "sync/error.hpp"
#include "sync/state.hpp"
#include "sync/tests/support.hpp"

using namespace norv::sync::state;
using norv::sync::error::Kind;
using synctest::FixedClock;
using synctest::read_file;
using synctest::TempDir;
using synctest::write_file;
namespace fs = std::filesystem;

namespace {

const norv::json::Uuid kDev = *parse_uuid("0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b");
const int64_t kNow = 1765683750000;

std::string lease_text(uint32_t pid, int64_t heartbeat, const std::string& extra = "") {
  return "{\"pid\":" + std::to_string(pid) + ",\"device_id\":\"0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b\",\"started_at\":\"s\"," +
         (heartbeat == INT64_MIN ? std::string() : "\"heartbeat_ms\":" + std::to_string(heartbeat)) + extra + "}";
}

int probe_alive(uint32_t) { return 0; }
int probe_eperm(uint32_t) { return EPERM; }
int probe_gone(uint32_t) { return ESRCH; }

// Waits for a child with a generous bound, so a hang fails instead of blocking the suite.
int wait_child(pid_t pid) {
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    ::usleep(50000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return 101;
}

// A forked holder that is killed and reaped however the test ends: one left stopped or waiting
// (after a failed assertion or an exception) would keep the test's output open, and ctest would
// wait for it until the time-out.
struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  int wait() {
    int rc = wait_child(pid);
    pid = -1;
    return rc;
  }
};

// Runs `body` in a forked child that never returns into the test program: it ends with the
// body's status, or 2 on an exception.
template <class F>
[[noreturn]] void run_child(F body) {
  int rc = 2;
  try {
    rc = body();
  } catch (...) {
  }
  ::_exit(rc);
}

}  // namespace

TEST(Lease, FileBytesAndReading) {
  TempDir t;
  FixedClock clock(kNow + 500);
  Lease l = Lease::acquire(t.path, kDev);
  EXPECT_EQ(read_file(runner_path(t.path)), "{\"pid\":" + std::to_string(::getpid()) +
                                                ",\"device_id\":\"0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b\",\"started_at\":"
                                                "\"2025-12-14T03:42:30.5Z\",\"heartbeat_ms\":1765683750500,\"connected\":false}");
  EXPECT_EQ(read_file(fs::path(t.path) / ".norv" / "sync" / ".gitignore").size(), 188u);
  EXPECT_EQ(Lease::read(t.path), l);
  struct Case {
    std::string text;
    bool reads;
  } cases[] = {
      {lease_text(5, -7), true},
      {lease_text(5, 1, ",\"connected\":true,\"x\":null"), true},
      {lease_text(5, INT64_MIN), false},
      {lease_text(5, 1, ",\"pid\":6"), false},
      {"{\"pid\":4294967296" + lease_text(5, 1).substr(8), false},
      {"not json", false},
      {"\xff", false},
  };
  for (const auto& c : cases) {
    write_file(runner_path(t.path), c.text);
    EXPECT_EQ(Lease::read(t.path).has_value(), c.reads) << c.text;
  }
  Lease::release(t.path);
  Lease::release(t.path);
  EXPECT_FALSE(Lease::read(t.path));
}

// A runner killed, and its pid taken by a process started since (a busy machine wraps its pids
// within seconds): the lease is free, not held by that process until the heartbeat is 30 s old.
TEST(Lease, APidTakenByALaterProcessFreesTheLease) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Case {
    const char* name;
    uint32_t pid;
    bool held;
  } cases[] = {
      {"a process started after the last beat", uint32_t(child), false},
      {"the first process, started before it", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    write_file(runner_path(t.path), lease_text(c.pid, lease_now_ms() - 10000));
    bool held = false;
    try {
      Lease::acquire(t.path, kDev);
    } catch (const norv::sync::error::Error& e) {
      held = e.kind() == Kind::LeaseHeld;
    }
    EXPECT_EQ(held, c.held);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(Lease, LivenessAndAges) {
  struct Case {
    std::string name;
    int64_t age;
    AliveProbe probe;
    bool held;
  } cases[] = {
      {"30000 ms old", 30000, probe_alive, true},
      {"30001 ms old", 30001, probe_alive, false},
      {"in the future", -5000, probe_alive, true},
      {"another user's process", 10, probe_eperm, true},
      {"no such process", 10, probe_gone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    FixedClock clock(kNow);
    set_alive_probe(c.probe);
    write_file(runner_path(t.path), lease_text(uint32_t(::getpid()) + 1, kNow - c.age));
    try {
      Lease l = Lease::acquire(t.path, kDev);
      EXPECT_FALSE(c.held);
      EXPECT_EQ(l.pid, uint32_t(::getpid()));
    } catch (const norv::sync::error::Error& e) {
      EXPECT_TRUE(c.held);
      EXPECT_EQ(e.kind(), Kind::LeaseHeld);
      EXPECT_EQ(e.age_ms(), c.age);
      EXPECT_EQ(e.message(), "another sync runner holds this vault (pid " + std::to_string(::getpid() + 1) +
                                 ", heartbeat " + std::to_string(c.age) + " ms ago)");
    }
    set_alive_probe(nullptr);
  }
  // The caller's own pid counts as free, and the lease is taken anew.
  TempDir t;
  write_file(runner_path(t.path), lease_text(uint32_t(::getpid()), lease_now_ms()));
  EXPECT_NE(Lease::acquire(t.path, kDev).started_at, "s");
}

TEST(Lease, KeeperBeatsConnectsAndRemovesItsOwnFile) {
  TempDir t;
  auto keeper = LeaseKeeper::acquire(t.path, kDev);
  LeaseLink link = keeper->link();
  link.set_connected(true);
  EXPECT_TRUE(Lease::read(t.path)->connected);
  // A deleted sync folder comes back with the next beat.
  // (The keeper thread may be writing at that moment; retry the removal a bounded number of times.)
  std::error_code ec;
  for (int i = 0; i < 100 && fs::remove_all(fs::path(t.path) / ".norv" / "sync", ec) == uintmax_t(-1); ++i) ::usleep(1000);
  link.beat();
  EXPECT_TRUE(Lease::read(t.path));
  EXPECT_TRUE(fs::exists(fs::path(t.path) / ".norv" / "sync" / ".gitignore"));
  keeper.reset();
  EXPECT_FALSE(fs::exists(runner_path(t.path)));
}

TEST(Lease, TakenOverHolderLeavesTheSuccessorInPlace) {
  TempDir t;
  auto keeper = LeaseKeeper::acquire(t.path, kDev);
  // A successor takes the lease under the lock (here the same pid with a later start).
  Lease other;
  {
    FixedClock clock(kNow);
    other = Lease::acquire(t.path, kDev);
  }
  LeaseLink link = keeper->link();
  try {
    link.beat();
    FAIL();
  } catch (const norv::sync::error::Error& e) {
    EXPECT_EQ(e.kind(), Kind::LeaseHeld);
    EXPECT_EQ(e.pid(), other.pid);
  }
  EXPECT_TRUE(keeper->lost());
  keeper.reset();
  EXPECT_EQ(Lease::read(t.path), other);
}

TEST(LeaseProcesses, RacingAcquiresNeverBothWin) {
  for (int round = 0; round < 5; ++round) {
    TempDir t;
    int go[2], hold[2], tried[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(hold), 0);
    ASSERT_EQ(::pipe(tried), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < 4; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        ::close(hold[1]);
        ::close(tried[0]);
        char c;
        (void)!::read(go[0], &c, 1);
        int won = 0;
        try {
          Lease::acquire(t.path, kDev);
          won = 1;
        } catch (...) {
        }
        (void)!::write(tried[1], "x", 1);
        (void)!::read(hold[0], &c, 1);  // stay alive until every racer has tried
        ::_exit(won);
      }
      kids.push_back(pid);
    }
    ::close(go[0]);
    ::close(hold[0]);
    ::close(tried[1]);
    ::close(go[1]);  // releases all racers at once
    // A winner that ended before a slow racer tried would leave a dead holder's lease, which the
    // racer may rightly take: so every racer tries before any of them ends.
    char c;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(::read(tried[0], &c, 1), 1);
    ::close(tried[0]);
    ::close(hold[1]);
    int winners = 0;
    for (pid_t k : kids) winners += wait_child(k);
    EXPECT_EQ(winners, 1) << "round " << round;
  }
}

TEST(LeaseProcesses, KilledHolderIsTakenOverAtOnce) {
  TempDir t;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  Child child;
  pid_t a = child.pid = ::fork();
  ASSERT_GE(a, 0);
  if (a == 0) {
    run_child([&] {
      ::close(ready[0]);
      auto keeper = LeaseKeeper::acquire(t.path, kDev);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
      return 0;
    });
  }
  // Only the child writes: a child that ends before it wrote ends the read too.
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  try {
    Lease::acquire(t.path, kDev);
    ADD_FAILURE() << "acquired beside a live holder";
  } catch (const norv::sync::error::Error& e) {
    EXPECT_EQ(e.kind(), Kind::LeaseHeld);
    EXPECT_NE(e.message().find("(pid " + std::to_string(a) + ", heartbeat "), std::string::npos) << e.message();
  }
  ::kill(a, SIGKILL);
  child.wait();
  EXPECT_EQ(Lease::acquire(t.path, kDev).pid, uint32_t(::getpid()));
}

TEST(LeaseProcesses, StoppedHolderTakenOverReportsLost) {
  TempDir t;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  Child child;
  pid_t a = child.pid = ::fork();
  ASSERT_GE(a, 0);
  if (a == 0) {
    run_child([&] {
      ::close(ready[0]);
      auto keeper = LeaseKeeper::acquire(t.path, kDev);
      (void)!::write(ready[1], "x", 1);
      // After being continued, wait (bounded) for a beat to find the successor's lease.
      for (int i = 0; i < 200 && !keeper->lost(); ++i) ::usleep(50000);
      bool lost = keeper->lost();
      keeper.reset();
      return lost ? 0 : 1;
    });
  }
  // Only the child writes: a child that ends before it wrote ends the read too.
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // Stop A while it holds no lock on runner.lock.
  bool free = false;
  for (int i = 0; i < 100 && !free; ++i) {
    ::kill(a, SIGSTOP);
    // The signal is delivered later: until A has stopped it may still take runner.lock after the
    // check below, and the acquire would then wait for a process that never runs again.
    int st = 0;
    ASSERT_EQ(::waitpid(a, &st, WUNTRACED), a);
    if (!WIFSTOPPED(st)) child.pid = -1;  // it ended, and that wait reaped it
    ASSERT_TRUE(WIFSTOPPED(st));
    int fd = ::open(runner_lock_path(t.path).c_str(), O_RDWR);
    free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    if (free) break;
    ::kill(a, SIGCONT);
    ::usleep(10000);
  }
  // Else the acquire below would wait for ever on the lock the stopped holder keeps.
  ASSERT_TRUE(free) << "the holder was never stopped outside runner.lock";
  Lease mine;
  {
    FixedClock ahead(lease_now_ms() + 31000);
    mine = Lease::acquire(t.path, kDev);
  }
  ::kill(a, SIGCONT);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(Lease::read(t.path), mine);
}

TEST(StopRequest, RoundTrip) {
  TempDir t;
  clear_stop(t.path);
  EXPECT_FALSE(stop_requested(t.path));
  {
    FixedClock clock(kNow);
    request_stop(t.path);
  }
  {
    FixedClock clock(kNow + 1500);
    request_stop(t.path);
  }
  EXPECT_TRUE(stop_requested(t.path));
  EXPECT_EQ(read_file(stop_path(t.path)), "2025-12-14T03:42:31.5Z");
  clear_stop(t.path);
  EXPECT_FALSE(stop_requested(t.path));
}

// A start clears only a stop request older than the runner's process: one written once the
// process began, before the runner reached its lease (or even its own start mark), is meant for
// it.
TEST(StopRequest, AStartClearsOnlyARequestOlderThanItsProcess) {
  struct Case {
    const char* name;
    int64_t written_ago_s;  // how long before now the request is stamped; 0: now
    bool want_kept;
  };
  for (const Case& c : {Case{"written after the process began", 0, true},
                        Case{"written long before", 100000000, false}}) {
    SCOPED_TRACE(c.name);
    TempDir t;
    request_stop(t.path);
    if (c.written_ago_s != 0) {
      struct timespec times[2] {};
      ::clock_gettime(CLOCK_REALTIME, &times[0]);
      times[0].tv_sec -= c.written_ago_s;
      times[1] = times[0];
      ASSERT_EQ(::utimensat(AT_FDCWD, stop_path(t.path).c_str(), times, 0), 0);
    }
    // The start reaches its mark only a while after the request, as a loaded machine's does.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    clear_stop_before(t.path, start_mark());
    EXPECT_EQ(stop_requested(t.path), c.want_kept);
  }
}
