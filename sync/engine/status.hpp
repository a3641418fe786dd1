// What this device knows of the personal vault's sync, read from the device-local files alone
// (state, configuration, runner lease, stop request), so any process can report on a runner
// working in another without touching the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/config.hpp"
#include "sync/lease.hpp"
#include "sync/state.hpp"
#include "sync/state_records.hpp"

namespace norv::sync::engine::status {

enum class Phase { Offline, Idle, PullOnly, Working };

// "offline", "idle", "pull_only", "working".
std::string_view phase_name(Phase p);

struct Runner {
  uint32_t pid = 0;
  int64_t age_ms = 0;
  bool stale = false;
  std::string started_at;
  bool connected = false;
  bool operator==(const Runner&) const = default;
};

struct Status {
  Phase phase = Phase::Offline;
  bool configured = false;
  // The state's device identity, only while a state file exists.
  std::optional<state::Uuid> device_id;
  std::string device_name;
  std::optional<std::string> server;
  // The personal state as read: the status shows its members as they stand (the blocked and
  // unsent paths in byte order, as its maps keep them), so that one it shows needs no copy here.
  state::State state;
  // Counted from the state.
  uint64_t tracked = 0;
  uint64_t pending_ops = 0;
  std::optional<state::Uuid> pending_client_op_id;
  // The state's dropped ops, by path (ascending bytes) where the state keeps them by path id.
  std::vector<state::Dropped> dropped;
  // Changes of other devices set aside because their content came damaged, tried again at
  // every cycle until a later version or a delete settles them.
  struct Damaged {
    std::string path;
    std::string reason;
    bool operator==(const Damaged&) const = default;
  };
  std::vector<Damaged> damaged;  // ascending path bytes
  std::optional<Runner> runner;
  bool stop_requested = false;

  // Reads the runner lease and the stop request itself.
  static Status build(state::State s, const std::optional<state::Uuid>& device_id,
                      const std::optional<config::Config>& config, const std::string& root, Phase phase);
};

// The personal vault's status; throws sync::error::Error when the state or the configuration
// cannot be read. A missing or broken lease is no error: the runner is shown as none.
Status offline_status(const std::string& root);

}  // namespace norv::sync::engine::status
