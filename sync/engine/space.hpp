// Opening the engine of one shared space: its wrapped epoch keys opened with this device's
// identity, the vault's settings pointed at the space, the space's scope from its mount, and
// the labels its members' changes are shown under.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/identity/keys.hpp"
#include "service/accounts.hpp"
#include "sync/engine/engine.hpp"
#include "sync/mounts.hpp"

namespace norv::sync::engine {

using service::accounts::SpaceListing;

// Account id to the label shown for that member: each member's label (a later member with the
// same id wins), and the owner's display name or e-mail when the owner is not a member.
std::map<state::Uuid, std::string> member_labels(const SpaceListing& listing);

// The key epochs a listing gives keys for: every entry of `keys`, and the current epoch when
// its wrapped key is there; ascending, without repeats.
std::vector<uint32_t> listing_epochs(const SpaceListing& listing);

// Throws the core error (sync errors converted): a key that does not open, a current epoch
// without a key, an unreadable state, a mount that moved.
std::unique_ptr<Engine<EpochKeys>> open_space_engine(std::shared_ptr<Vault> vault, const config::Config& config,
                                                     const identity::IdentityKeys& identity,
                                                     const scope::Mounted& mount, const SpaceListing& listing,
                                                     std::function<void(const SyncEvent&)> on_event);

}  // namespace norv::sync::engine
