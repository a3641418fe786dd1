// The supervisor of a continuous `sync start`: it runs the vault's own engine and one engine
// per mounted shared space, each on a thread of its own, and once a second decides which
// spaces may sync as the mounts, the account's spaces and their keys change. It ends on the
// stop request or when the vault's engine ends. What it touches outside itself comes through
// SupervisorDeps, so that tests can drive it with fake engines and a clock of their own. Beside
// it, the reasons a mounted space cannot start yet, which a one-shot `sync` gives as well.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "service/accounts.hpp"
#include "sync/engine/engine.hpp"
#include "sync/error.hpp"
#include "sync/event.hpp"
#include "sync/mounts.hpp"
#include "sync/relocate.hpp"

namespace norv::sync::supervisor {

using service::accounts::SpaceListing;
// An engine's event callback: the vault's own printer, a space's, or one that drops events.
using EventFn = std::function<void(const SyncEvent&)>;

using StopFlag = std::shared_ptr<std::atomic<bool>>;
using engine::Instant;
using engine::Millis;

// One engine as a thread runs it.
class EngineJob {
 public:
  virtual ~EngineJob() = default;
  // Runs until `stop` is set or the stop request file exists (nothing), or until the engine
  // gives up (its error; a space whose key rotated gives the rotation error).
  virtual std::optional<error::Error> run(StopFlag stop) = 0;
};

// What every engine thread is handed beside its engine.
struct EngineRunContext {
  std::string root;
  std::string endpoint;
  ::norv::crypto::SharedSecret token;  // one owner for every engine of the run
  EventFn sink;
  StopFlag stop;
  std::shared_ptr<std::atomic<uint64_t>> changes;
  std::function<void(bool)> activity;  // empty without --json-events
  std::optional<json::Uuid> space;     // none: the vault's own scope
  bool fail_fast = false;
};

// A copy of the shared parts of `tmpl` (texts copied, counters and callbacks shared) with
// its own sink, scope and fail-fast value, and a fresh stop flag.
EngineRunContext clone_space_entry(const EngineRunContext& tmpl, EventFn sink, std::optional<json::Uuid> space,
                                   bool fail_fast);
scope::Mounted clone_space_record(const scope::Mounted& m);

// The real engine behind a job: the engine gets the context's stop flag, sink, change counter
// and activity reporter, and runs its run loop.
std::unique_ptr<EngineJob> engine_job(std::unique_ptr<engine::EngineCore> engine, EngineRunContext ctx);

struct SupervisorDeps {
  std::function<bool()> stop_requested;
  // Throws the sync error of an unreadable registry.
  std::function<scope::Mounts()> read_mounts;
  // Empty without an account client; throws the service's error.
  std::function<std::vector<SpaceListing>()> fetch_spaces;
  bool has_identity = false;
  // Throws the sync error of a failed relocation.
  std::function<space::Relocation(const scope::Mounted&)> relocate;
  // relocate_moved_spaces over the vault sink.
  std::function<space::Relocations(scope::Mounts&)> relocate_all;
  std::function<std::optional<scope::Scope>(const scope::Mounts&, const std::vector<scope::Mount>& held)>
      personal_scope;
  // Each throws a core or sync error when the engine cannot be opened.
  std::function<std::unique_ptr<EngineJob>(const scope::Scope&)> reopen_vault;
  std::function<std::unique_ptr<EngineJob>(const scope::Mounted&, const SpaceListing&, const std::string& display_name)>
      open_space;
  EventFn vault_sink;
  // Ends the process when no thread can be had for an engine; it does not return.
  std::function<void(const std::string& message)> no_thread;
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(Millis)> sleep = [](Millis d) { std::this_thread::sleep_for(d); };
};

// Runs until the stop request (success unless the vault's engine then fails) or the end of the
// vault's engine (its result). Throws the core error that ended the run. Every engine it
// started has been stopped and joined when it returns.
void spaces_supervisor(SupervisorDeps& deps, std::unique_ptr<EngineJob> vault_engine,
                       const space::Relocations& first_report, const scope::Mounts& first_mounts);

std::vector<json::Uuid> blocked_space_ids(const std::vector<std::pair<json::Uuid, space::Relocation>>& outcomes);

// The space's listing when it can start now, else why not. `list` is none until fetched.
using UnlockVerdict = std::variant<const SpaceListing*, std::string>;
UnlockVerdict space_unlock_blocker(bool has_identity, bool has_account,
                                   const std::optional<std::vector<SpaceListing>>& list, const json::Uuid& id);

// Whether two reads of the mounts found the same: the mounts, the folders the vault's own scope
// leaves out and the problems, member by member in order.
bool same_mounts(const scope::Mounts& a, const scope::Mounts& b);

}  // namespace norv::sync::supervisor
