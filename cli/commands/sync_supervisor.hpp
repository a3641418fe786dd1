// The supervisor of a continuous `sync start`: it runs the vault's own engine and one engine
// per mounted shared space, each on a thread of its own, and once a second decides which
// spaces may sync as the mounts, the account's spaces and their keys change. It ends on the
// stop request or when the vault's engine ends. What it touches outside itself comes through
// SupervisorDeps, so that tests can drive it with fake engines and a clock of their own.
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
#include <vector>

#include "cli/commands/sync_shared.hpp"
#include "sync/engine/engine.hpp"
#include "sync/error.hpp"
#include "sync/lease.hpp"

namespace norv::cli::commands::sync {

using StopFlag = std::shared_ptr<std::atomic<bool>>;
using ::norv::sync::engine::Instant;
using ::norv::sync::engine::Millis;

// One engine as a thread runs it.
class EngineJob {
 public:
  virtual ~EngineJob() = default;
  // Runs until `stop` is set or the stop request file exists (nothing), or until the engine
  // gives up (its error; a space whose key rotated gives the rotation error).
  virtual std::optional<::norv::sync::error::Error> run(StopFlag stop) = 0;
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
::norv::sync::scope::Mounted clone_space_record(const ::norv::sync::scope::Mounted& m);

// The real engine behind a job: the engine gets the context's stop flag, sink, change counter
// and activity reporter, and runs its run loop.
std::unique_ptr<EngineJob> engine_job(std::unique_ptr<::norv::sync::engine::EngineCore> engine, EngineRunContext ctx);

struct SupervisorDeps {
  std::function<bool()> stop_requested;
  // Throws the sync error of an unreadable registry.
  std::function<::norv::sync::scope::Mounts()> read_mounts;
  // Empty without an account client; throws the service's error.
  std::function<std::vector<SpaceListing>()> fetch_spaces;
  bool has_identity = false;
  // Throws the sync error of a failed relocation.
  std::function<::norv::sync::space::Relocation(const ::norv::sync::scope::Mounted&)> relocate;
  // relocate_moved_spaces over the vault sink.
  std::function<::norv::sync::space::Relocations(::norv::sync::scope::Mounts&)> relocate_all;
  std::function<std::optional<::norv::sync::scope::Scope>(const ::norv::sync::scope::Mounts&,
                                                          const std::vector<::norv::sync::scope::Mount>& held)>
      personal_scope;
  // Each throws a core or sync error when the engine cannot be opened.
  std::function<std::unique_ptr<EngineJob>(const ::norv::sync::scope::Scope&)> reopen_vault;
  std::function<std::unique_ptr<EngineJob>(const ::norv::sync::scope::Mounted&, const SpaceListing&,
                                           const std::string& display_name)>
      open_space;
  EventFn vault_sink;
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(Millis)> sleep = [](Millis d) { std::this_thread::sleep_for(d); };
};

// Runs until the stop request (success unless the vault's engine then fails) or the end of the
// vault's engine (its result). Throws the core error that ended the run. Every engine it
// started has been stopped and joined when it returns.
void spaces_supervisor(SupervisorDeps& deps, std::unique_ptr<EngineJob> vault_engine,
                       const ::norv::sync::space::Relocations& first_report,
                       const ::norv::sync::scope::Mounts& first_mounts);

// Whether two reads of the mounts found the same: the mounts, the folders the vault's own scope
// leaves out and the problems, member by member in order.
bool same_mounts(const ::norv::sync::scope::Mounts& a, const ::norv::sync::scope::Mounts& b);

}  // namespace norv::cli::commands::sync
