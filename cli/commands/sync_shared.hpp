// What `sync start`, its supervisor and `spaces relocate` do around the engines of the shared
// spaces a vault mounts: follow moved mounts and run one cycle for every mounted space. Which
// spaces cannot start yet and why is the supervisor's (sync/supervisor).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/identity/keys.hpp"
#include "core/json/value.hpp"
#include "service/accounts.hpp"
#include "sync/config.hpp"
#include "sync/engine/engine.hpp"
#include "sync/error.hpp"
#include "sync/event.hpp"
#include "sync/mounts.hpp"
#include "sync/relocate.hpp"
#include "sync/supervisor.hpp"

namespace norv {
class Vault;
}

namespace norv::cli::commands::sync {

using ::norv::sync::SyncEvent;
using service::accounts::AccountClient;
using service::accounts::SpaceListing;
using CycleSummary = ::norv::sync::engine::CycleReport;
using ::norv::sync::supervisor::blocked_space_ids;
using ::norv::sync::supervisor::EventFn;
using ::norv::sync::supervisor::space_unlock_blocker;
using ::norv::sync::supervisor::UnlockVerdict;
// The callback of a shared space's sink, by the space's id and display name.
using SpaceSinkFn = std::function<EventFn(const json::Uuid& id, const std::string& name)>;

// Runs `f`, giving a failure of the sync library as the core error it carries (kind "sync").
template <class F>
auto sync_call(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ::norv::sync::error::Error& e) {
    throw e.to_core();
  }
}

// The identity keys of this device and the account client, each when there is one.
struct AccountContext {
  std::optional<identity::IdentityKeys> identity;
  std::optional<AccountClient> client;
};

// Follows every mount that moved and reports each outcome through `sink`; never fails.
::norv::sync::space::Relocations relocate_moved_spaces(const std::string& root, ::norv::sync::scope::Mounts& mounts,
                                                        const EventFn& sink);

struct SpaceCycleResult {
  ::norv::sync::scope::Mounted mount;
  std::variant<CycleSummary, std::string> outcome;  // the summary, or why the space did not sync
};

// One cycle for each mount in order on this thread; no failure of a space stops the others.
std::vector<SpaceCycleResult> sync_spaces_once(const std::shared_ptr<Vault>& vault,
                                               const ::norv::sync::config::Config& config, std::string_view token,
                                               AccountContext& account, const ::norv::sync::scope::Mounts& mounts,
                                               const SpaceSinkFn& space_sink);

}  // namespace norv::cli::commands::sync
