// Status reports from the sync files alone: the phase a runner's lease and the state give,
// a vault with no configuration or no state, liveness at the 30-second edge, the order of
// blocked paths, and what fails the report.
#include <gtest/gtest.h>

#include <cerrno>

#include "sync/engine/status.hpp"
#include "sync/error.hpp"
#include "sync/lease.hpp"
#include "sync/tests/support.hpp"

namespace {

using namespace norv::sync;
namespace status = norv::sync::engine::status;
using status::Phase;
namespace fs = std::filesystem;

// Heartbeat ages are counted back from this fixed time, so one can sit exactly on the edge: an age
// of 30000 gives a heartbeat at 1799999970000.
constexpr int64_t kNow = 1'800'000'000'000;

// Probe answers are errno values, with 0 for success. EPERM still means that the process exists,
// under another user, while ESRCH means there is none.
int alive(uint32_t) { return 0; }
int not_permitted(uint32_t) { return EPERM; }
int gone(uint32_t) { return ESRCH; }

// Clears the probe when the test body is left, also when a failed ASSERT returns early, so no
// later test runs with a fake one.
struct ProbeReset {
  ~ProbeReset() { state::set_alive_probe(nullptr); }
};

config::Config a_config() {
  config::Config c;
  c.server = "https://sync.test";
  c.vault_id = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b");
  c.salt = std::string(32, '0');
  c.device_name = "desk";
  return c;
}

TEST(Status, PhaseFromLeaseAndState) {
  synctest::FixedClock clock(kNow);
  ProbeReset reset;
  // The defaults describe a healthy runner: connected, heartbeat one second old, process alive. A
  // case names only its differences and its phase. Designated initializers have to follow the
  // declaration order, so the place of a new field here matters to the cases.
  struct Case {
    const char* name;
    bool config = true, state_file = true, lease = true, connected = true;
    int64_t age = 1000;
    state::AliveProbe probe = alive;
    bool pending = false, block = false;
    Phase phase;
    bool stale = false;
  };
  // The age edge is inclusive: 30000 ms is still live, 30001 ms is stale. A missing or
  // disconnected runner is Offline as well, but not stale. A quota block outranks a pending
  // commit.
  std::vector<Case> cases = {
      {.name = "idle", .phase = Phase::Idle},
      {.name = "pending commit", .pending = true, .phase = Phase::Working},
      {.name = "quota block wins over pending", .pending = true, .block = true, .phase = Phase::PullOnly},
      {.name = "no configuration", .config = false, .phase = Phase::Offline},
      {.name = "no state file", .state_file = false, .phase = Phase::Idle},
      {.name = "not connected", .connected = false, .phase = Phase::Offline},
      {.name = "no lease", .lease = false, .phase = Phase::Offline},
      {.name = "heartbeat 30000 ms old", .age = 30000, .phase = Phase::Idle},
      {.name = "heartbeat 30001 ms old", .age = 30001, .phase = Phase::Offline, .stale = true},
      {.name = "another user's process", .probe = not_permitted, .phase = Phase::Idle},
      {.name = "process gone", .probe = gone, .phase = Phase::Offline, .stale = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    synctest::TempDir dir("norv-status");
    state::set_alive_probe(c.probe);
    config::ensure_sync_dir(dir.path);
    if (c.config) a_config().save(dir.path);
    state::State st = state::State::fresh(dir.path);
    st.last_seq = 42;
    if (c.pending) {
      state::Pending p;
      p.client_op_id = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-00000000abcd");
      p.ops.resize(3);
      p.outcomes.resize(3);
      st.pending = p;
    }
    if (c.block) st.push_block = state::PushBlock{10, 10, "2026-01-01T00:00:00Z"};
    // offline_status is given nothing but the folder, so the pending commit and the block reach it
    // only through this save.
    if (c.state_file) st.save(dir.path);
    if (c.lease) {
      state::Lease l;
      l.pid = 4242;
      l.started_at = "2026-01-01T00:00:00Z";
      l.heartbeat_ms = kNow - c.age;
      l.connected = c.connected;
      l.write(dir.path);
    }
    status::Status s = status::offline_status(dir.path);
    EXPECT_EQ(status::phase_name(s.phase), status::phase_name(c.phase));
    EXPECT_EQ(s.configured, c.config);
    EXPECT_EQ(s.device_name, c.config ? "desk" : "unnamed device");
    EXPECT_EQ(s.server, c.config ? std::optional<std::string>("https://sync.test") : std::nullopt);
    if (c.state_file) {
      EXPECT_EQ(s.device_id, st.device_id);
      EXPECT_EQ(s.state.last_seq, 42);
    } else {
      EXPECT_FALSE(s.device_id);
      EXPECT_EQ(s.state.last_seq, 0);
      EXPECT_EQ(s.tracked, 0u);
    }
    EXPECT_EQ(s.pending_ops, c.pending && c.state_file ? 3u : 0u);
    EXPECT_EQ(s.pending_client_op_id.has_value(), c.pending && c.state_file);
    // ASSERT and not EXPECT, since the block below dereferences runner.
    ASSERT_EQ(s.runner.has_value(), c.lease);
    if (c.lease) {
      EXPECT_EQ(s.runner->pid, 4242u);
      EXPECT_EQ(s.runner->age_ms, c.age);
      // Staleness and connection are reported apart: the disconnected case is Offline with stale
      // false, and the two stale cases still show connected as true, as the lease recorded it.
      EXPECT_EQ(s.runner->stale, c.stale);
      EXPECT_EQ(s.runner->connected, c.connected);
      EXPECT_EQ(s.runner->started_at, "2026-01-01T00:00:00Z");
    }
    EXPECT_FALSE(s.stop_requested);
  }
}

// Byte order puts capitals first: Z is 0x5A, a is 0x61 and b is 0x62. An order that ignores case
// would put Zeta.md last, and the order of insertion would put alpha.md first.
TEST(Status, RecordsAreCopiedAndBlockedPathsComeInByteOrder) {
  synctest::TempDir dir("norv-status");
  config::ensure_sync_dir(dir.path);
  state::State st = state::State::fresh(dir.path);
  st.blocked["alpha.md"] = {5, "2026-01-01T00:00:00Z"};
  st.blocked["Zeta.md"] = {7, "2026-01-02T00:00:00Z"};
  st.blocked["beta/x.bin"] = {9, "2026-01-03T00:00:00Z"};
  state::PathState ps;
  ps.path = "a.md";
  ps.path_id = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000001");
  st.upsert(ps);
  st.storage_used = 11;
  st.storage_limit = 99;
  st.last_error = "something failed";
  st.last_sync_at = "2026-01-04T00:00:00Z";
  st.save(dir.path);
  // The stop file is empty, so its presence alone makes the request.
  synctest::write_file(state::stop_path(dir.path), "");
  status::Status s = status::offline_status(dir.path);
  std::vector<std::string> order;
  for (const auto& [path, b] : s.state.blocked) order.push_back(path);
  EXPECT_EQ(order, (std::vector<std::string>{"Zeta.md", "alpha.md", "beta/x.bin"}));
  EXPECT_EQ(s.state.blocked.at("Zeta.md").size, 7u);
  EXPECT_EQ(s.tracked, 1u);
  EXPECT_EQ(s.state.storage_used, 11u);
  EXPECT_EQ(s.state.storage_limit, 99u);
  EXPECT_EQ(s.state.last_error, "something failed");
  EXPECT_EQ(s.state.last_sync_at, "2026-01-04T00:00:00Z");
  // The test never sets updated_at itself, so a value here was filled in while the state was made
  // or saved.
  EXPECT_FALSE(s.state.updated_at.empty());
  EXPECT_TRUE(s.stop_requested);
  EXPECT_FALSE(s.runner);
  EXPECT_EQ(s.phase, Phase::Offline);
}

// The two files fail differently: a configuration that does not parse throws, while a lease that
// does not parse counts as no runner.
TEST(Status, BrokenConfigurationFailsABrokenLeaseDoesNot) {
  synctest::TempDir dir("norv-status");
  config::ensure_sync_dir(dir.path);
  synctest::write_file(config::config_path(dir.path), "{not json");
  EXPECT_THROW(status::offline_status(dir.path), norv::sync::error::Error);
  // A broken lease is no error: there is just no runner.
  fs::remove(config::config_path(dir.path));
  // The broken configuration has to be gone by now, or its error would end the report whatever the
  // lease holds.
  synctest::write_file(state::runner_path(dir.path), "{broken");
  auto s = status::offline_status(dir.path);
  EXPECT_FALSE(s.runner);
  EXPECT_EQ(s.phase, Phase::Offline);
}

}  // namespace
