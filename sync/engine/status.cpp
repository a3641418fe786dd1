// The status of this device's sync built from its local files, and the names of the runner's phases.
#include "sync/engine/status.hpp"

#include <algorithm>
#include <cerrno>

namespace norv::sync::engine::status {

namespace {
// In milliseconds: a heartbeat aged exactly 30000 is not yet stale by age, one of 30001 is.
constexpr int64_t kStaleMs = 30000;
}

std::string_view phase_name(Phase p) {
  switch (p) {
    case Phase::Offline: return "offline";
    case Phase::Idle: return "idle";
    case Phase::PullOnly: return "pull_only";
    case Phase::Working: return "working";
  }
  return "offline";
}

// Takes the state by value and fills the counts and lists from it first; the state itself is moved
// into the result last, since the steps before still read it.
Status Status::build(state::State s, const std::optional<state::Uuid>& device_id,
                     const std::optional<config::Config>& config, const std::string& root, Phase phase) {
  Status st;
  st.phase = phase;
  st.configured = config.has_value();
  st.device_id = device_id;
  // Without a configuration the environment is not consulted for a name.
  st.device_name = config ? config->resolved_device_name() : "unnamed device";
  if (config) st.server = config->server;
  st.tracked = s.paths.size();
  if (s.pending) {
    st.pending_ops = s.pending->ops.size();
    st.pending_client_op_id = s.pending->client_op_id;
  }
  for (const auto& [id, d] : s.dropped) st.dropped.push_back(d);
  std::sort(st.dropped.begin(), st.dropped.end(),
            [](const state::Dropped& a, const state::Dropped& b) { return a.path < b.path; });
  // Only entries with both path and reason are shown, one per path: two damaged changes to a.md at
  // seqs 12 and 15 give a single entry, with the reason of whichever is listed first.
  for (const auto& a : s.set_aside_ops)
    if (a.path && a.reason &&
        std::none_of(st.damaged.begin(), st.damaged.end(), [&](const Damaged& d) { return d.path == *a.path; }))
      st.damaged.push_back(Damaged{*a.path, *a.reason});
  std::sort(st.damaged.begin(), st.damaged.end(), [](const Damaged& a, const Damaged& b) { return a.path < b.path; });
  if (auto lease = state::Lease::read(root)) {
    Runner r;
    r.pid = lease->pid;
    r.started_at = lease->started_at;
    r.connected = lease->connected;
    r.age_ms = lease->age_ms(state::lease_now_ms());
    // A fresh reading decides staleness, then the existence probe.
    r.stale = lease->age_ms(state::lease_now_ms()) > kStaleMs || !lease->live(state::lease_now_ms());
    st.runner = std::move(r);
  }
  st.stop_requested = state::stop_requested(root);
  st.state = std::move(s);
  return st;
}

Status offline_status(const std::string& root) {
  state::State s = state::State::load_space_unindexed(root, std::nullopt);
  std::optional<config::Config> config;
  if (config::Config::exists(root)) config = config::Config::load(root);
  Phase phase = Phase::Offline;
  // Any phase but Offline needs a live lease, a configuration and a runner that reports itself
  // connected; a lease left by a dead process therefore reads as offline.
  if (auto lease = state::Lease::read(root); lease && lease->live(state::lease_now_ms()) && config && lease->connected) {
    // A push block outranks a pending commit: with both set the phase is PullOnly, since the
    // commit cannot go out.
    if (s.push_block) phase = Phase::PullOnly;
    else if (s.pending) phase = Phase::Working;
    else phase = Phase::Idle;
  }
  std::optional<state::Uuid> device_id;
  // Copied out here because the call below moves the state away; without a state file the loaded
  // state's id is not reported.
  if (state::exists(root)) device_id = s.device_id;
  return Status::build(std::move(s), device_id, config, root, phase);
}

}  // namespace norv::sync::engine::status
