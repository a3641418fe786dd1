// What this device knows of the personal vault's sync, built from the device-local sync files
// alone (state, configuration, runner lease, stop request), so any process can report it while
// a runner works in another and no network is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/config.hpp"
#include "sync/state.hpp"

namespace norv::sync::engine::status {

enum class Phase { Offline, Idle, PullOnly, Working };
std::string_view phase_name(Phase p);  // "offline", "idle", "pull_only", "working"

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
  std::optional<state::Uuid> device_id;
  std::string device_name;
  std::optional<std::string> server;
  int64_t last_seq = 0;
  uint64_t tracked = 0;
  uint64_t storage_used = 0;
  uint64_t storage_limit = 0;
  uint64_t pending_ops = 0;
  std::optional<state::Uuid> pending_client_op_id;
  std::optional<state::PushBlock> push_block;
  std::vector<std::pair<std::string, state::Blocked>> blocked;  // in byte order of the path
  std::vector<state::ConflictRecord> conflicts;
  std::vector<state::ResolvedRecord> resolved;
  std::optional<Runner> runner;
  bool stop_requested = false;
  std::optional<std::string> last_error;
  std::optional<std::string> last_sync_at;
  std::string updated_at;

  // Reads the runner lease and the stop request of `root` itself.
  static Status build(const state::State& st, std::optional<state::Uuid> device_id,
                      const std::optional<config::Config>& config, const std::string& root, Phase phase);
};

// The personal vault's status; throws the sync error of a state or configuration that cannot
// be loaded.
Status offline_status(const std::string& root);

}  // namespace norv::sync::engine::status
