#include "sync/engine/status.hpp"

#include "sync/lease.hpp"

namespace norv::sync::engine::status {

std::string_view phase_name(Phase p) {
  switch (p) {
    case Phase::Offline: return "offline";
    case Phase::Idle: return "idle";
    case Phase::PullOnly: return "pull_only";
    case Phase::Working: return "working";
  }
  return "offline";
}

Status Status::build(const state::State& st, std::optional<state::Uuid> device_id,
                     const std::optional<config::Config>& config, const std::string& root, Phase phase) {
  Status s;
  s.phase = phase;
  s.configured = config.has_value();
  s.device_id = device_id;
  // Without a configuration the environment has no say in the name.
  s.device_name = config ? config->resolved_device_name() : "unnamed device";
  if (config) s.server = config->server;
  s.last_seq = st.last_seq;
  s.tracked = st.paths.size();
  s.storage_used = st.storage_used;
  s.storage_limit = st.storage_limit;
  if (st.pending) {
    s.pending_ops = st.pending->ops.size();
    s.pending_client_op_id = st.pending->client_op_id;
  }
  s.push_block = st.push_block;
  s.blocked.assign(st.blocked.begin(), st.blocked.end());
  s.conflicts = st.conflicts;
  s.resolved = st.resolved;
  if (auto lease = state::Lease::read(root)) {
    Runner r;
    r.pid = lease->pid;
    r.started_at = lease->started_at;
    r.connected = lease->connected;
    r.age_ms = lease->age_ms(state::lease_now_ms());
    r.stale = !lease->live(state::lease_now_ms());
    s.runner = r;
  }
  s.stop_requested = state::stop_requested(root);
  s.last_error = st.last_error;
  s.last_sync_at = st.last_sync_at;
  s.updated_at = st.updated_at;
  return s;
}

Status offline_status(const std::string& root) {
  state::State st = state::State::load_space(root, std::nullopt);
  std::optional<config::Config> config;
  if (config::Config::exists(root)) config = config::Config::load(root);
  Phase phase = Phase::Offline;
  if (auto lease = state::Lease::read(root); lease && config && lease->connected && lease->live(state::lease_now_ms()))
    phase = st.push_block ? Phase::PullOnly : st.pending ? Phase::Working : Phase::Idle;
  std::optional<state::Uuid> id;
  if (state::exists(root)) id = st.device_id;
  return Status::build(st, id, config, root, phase);
}

}  // namespace norv::sync::engine::status
