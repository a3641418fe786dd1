// The engine of one shared space opened from its listing: epoch keys, member labels and scope.
#include "sync/engine/space.hpp"

#include <algorithm>

#include "core/identity/wire.hpp"
#include "core/text/trim.hpp"

namespace norv::sync::engine {

namespace {
bool has_non_space(const std::string& s) { return !text::trim_unicode_ws(s).empty(); }
}  // namespace

// Members are entered first, so an owner who is also listed as a member keeps the member's label.
std::map<state::Uuid, std::string> member_labels(const SpaceListing& listing) {
  std::map<state::Uuid, std::string> out;
  for (const auto& m : listing.members) out[m.account_id] = m.label();
  if (!out.count(listing.owner.account_id)) {
    // A missing or blank display name falls back to the email: a name of two spaces gives the
    // email.
    const auto& dn = listing.owner.display_name;
    out[listing.owner.account_id] = dn && has_non_space(*dn) ? *dn : listing.owner.email;
  }
  return out;
}

// Ascending and without repeats: keys for epochs 3 and 1 plus a wrapped key at epoch 3 give {1,
// 3}.
std::vector<uint32_t> listing_epochs(const SpaceListing& listing) {
  std::vector<uint32_t> e;
  for (const auto& k : listing.keys) e.push_back(k.epoch);
  if (listing.wrapped) e.push_back(listing.epoch);
  std::sort(e.begin(), e.end());
  // unique drops only neighbouring repeats, so the sort has to come first.
  e.erase(std::unique(e.begin(), e.end()), e.end());
  return e;
}

std::unique_ptr<Engine<EpochKeys>> open_space_engine(std::shared_ptr<Vault> vault, const config::Config& config,
                                                     const identity::IdentityKeys& identity,
                                                     const scope::Mounted& mount, const SpaceListing& listing,
                                                     std::function<void(const SyncEvent&)> on_event) {
  try {
    std::map<uint32_t, VaultKeys> keys;
    for (const auto& k : listing.keys) keys.insert_or_assign(k.epoch, identity::wire::space_keys(identity, k.wrapped));
    // Entered after the loop, so this key replaces one that the list holds for the same epoch.
    if (listing.wrapped) keys.insert_or_assign(listing.epoch, identity::wire::space_keys(identity, *listing.wrapped));
    EpochKeys epochs = EpochKeys::make(listing.epoch, std::move(keys));

    config::Config cfg = config;
    // Set on a copy; the caller's config keeps its own vault id.
    cfg.vault_id = listing.id;
    auto engine = Engine<EpochKeys>::open_scoped(std::move(vault), std::move(epochs), std::move(cfg),
                                                 scope::Scope::space(mount.mount));
    engine->pull_side.labels = member_labels(listing);
    // Attached only after opening, so the callback is not there to hear events raised by
    // open_scoped.
    engine->on_event = std::move(on_event);
    return engine;
  } catch (const error::Error& e) {
    // Callers get the core error type; exceptions of other types pass through unconverted.
    throw e.to_core();
  }
}

}  // namespace norv::sync::engine
