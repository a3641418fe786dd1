// Applying one pulled op that passed the wave's checks: the wave hands it over once, and it is
// decided against what the vault holds (written, merged, settled, moved, deleted, or kept beside
// another file), its files changed through the wave's write batch and the vault, and its decision
// recorded in the path states.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sync/engine/engine.hpp"

namespace norv::vault {
struct Batch;
}

namespace norv::sync::apply {

using engine::Applied;
using engine::PulledOp;

// Thrown where an op is about to change the vault in a way other than a staged write (a
// delete, a move, a merge or sidecar) while earlier ops' staged writes wait: the op has done
// nothing yet, and is applied again once those writes are in place.
struct SettleFirst {};

// One op as the wave hands it over.
struct OpContext {
  engine::EngineCore& e;
  const PulledOp& op;
  const std::string& local;
  vault::Batch& batch;
  // Writes of the plain outcomes (downloaded, updated) go to the batch's flush pass.
  bool staging = false;
  // Staged writes of earlier ops are waiting.
  bool run_waiting = false;
  std::optional<size_t> staged;
  // The version the op descends from (see EngineCore::made_from).
  std::optional<Cid> from;

  // Before a change other than the op's staged write: such a change waits for the run's.
  void effect() const {
    if (run_waiting) throw SettleFirst{};
  }
  // The op's bytes at `local` while it holds `expected`: staged, or written at once.
  void write(const std::string& bytes, const std::string& expected);
};

// Decides the op and applies it. A file another program changed while the op was decided is
// decided again against what it holds now; the last Changed leaves the op queued for a later
// wave. SettleFirst as above; any other error is the op's own or ends the wave, as the wave
// judges.
Applied apply_op(OpContext& c);

// Whether `ps` holds `cid` as its version or as one of the earlier ones it replaced.
bool knows(const state::PathState& ps, const Cid& cid);

// The author sidecars and merges name: the op's label, else "sync device" and its id's end.
std::string author(const PulledOp& op);

// The stamp a conflict copy carries, from an RFC 3339 time: "-" and ":" dropped, "+" as "Z".
std::string copy_stamp(std::string_view iso);
// The conflict copy name for `path` with `stamp`; `n` above 1 adds "-n" before the extension.
std::string copy_name(std::string_view path, std::string_view stamp, int n);

}  // namespace norv::sync::apply
