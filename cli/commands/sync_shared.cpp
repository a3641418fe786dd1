// Around the shared spaces' engines: relocating the spaces whose mounts moved, and one sync cycle for
// every mounted space.
#include "cli/commands/sync_shared.hpp"

#include <algorithm>

#include "core/vault/vault.hpp"
#include "proto/ws.hpp"
#include "service/error.hpp"
#include "sync/engine/space.hpp"

namespace norv::cli::commands::sync {

namespace ns = ::norv::sync;
using ns::EventLevel;
using ns::space::Relocation;

namespace {

// The result points into mounts.mounted and holds only while that vector is left unchanged. Null
// means that no mount has this id.
const ns::scope::Mounted* mount_of(const ns::scope::Mounts& mounts, const json::Uuid& id) {
  for (const auto& m : mounts.mounted)
    if (m.entry.vault_id == id) return &m;
  return nullptr;
}

// The text a failure shows the user, whichever library raised it.
std::string reason_of(const std::exception& e) {
  // A sync error is shown by its own message; any other exception falls back to what().
  if (auto* s = dynamic_cast<const ns::error::Error*>(&e)) return s->message();
  return e.what();
}

}  // namespace

ns::space::Relocations relocate_moved_spaces(const std::string& root, ns::scope::Mounts& mounts, const EventFn& sink) {
  // All relocating happens in this call, and the loop only reports it. The mounts are read
  // afterwards, so mount.path is already the new place while r.from keeps the old one.
  ns::space::Relocations report = ns::space::relocate_all(mounts, root);
  for (const auto& [id, r] : report.relocations) {
    const ns::scope::Mounted* m = mount_of(mounts, id);
    // An outcome without a mount is not announced, but it stays in the returned report.
    if (!m) continue;
    const std::string& name = m->entry.name;
    const std::string& to = m->mount.path;
    SyncEvent e;
    switch (r.kind) {
      case Relocation::Kind::Renamed:
        e = SyncEvent::make(EventLevel::Info, "Shared space “" + name + "” moved from " + r.from + " to " + to);
        break;
      case Relocation::Kind::Moved:
        e = SyncEvent::make(EventLevel::Info, "Moved shared space “" + name + "” from " + r.from + " to " + to +
                                                  ", where another of your devices put it");
        break;
      case Relocation::Kind::Blocked:
        e = SyncEvent::make(EventLevel::Warn, "“" + name + "” is not syncing: " + r.reason);
        break;
      // This continue belongs to the for loop, so an unchanged space never reaches the sink.
      case Relocation::Kind::Unchanged: continue;
    }
    if (sink) sink(e);
  }
  return report;
}

std::vector<SpaceCycleResult> sync_spaces_once(const std::shared_ptr<Vault>& vault, const ns::config::Config& config,
                                               std::string_view token, AccountContext& account,
                                               const ns::scope::Mounts& mounts, const SpaceSinkFn& space_sink) {
  std::vector<SpaceCycleResult> out;
  if (mounts.mounted.empty()) return out;
  // Fetched once for all spaces. It stays none without an account client and also when the request
  // fails.
  std::optional<std::vector<SpaceListing>> list;
  if (account.client) {
    try {
      list = account.client->spaces();
    } catch (const std::exception&) {
      // Shows up as the "waiting for the account's space list" reason of every space.
    }
  }
  for (const auto& m : mounts.mounted) {
    // Starts as an empty reason. Each path below replaces it with the blocker's reason, the
    // cycle's summary or the failure's text, so every mount gives one result.
    SpaceCycleResult r{m, std::string()};
    // The verdict is either a reason or a pointer to a listing, so the list must stay alive and
    // unchanged during the loop. The dereference of account.identity below relies on a verdict
    // without a reason.
    UnlockVerdict v = space_unlock_blocker(account.identity.has_value(), account.client.has_value(), list,
                                           m.entry.vault_id);
    if (auto* why = std::get_if<std::string>(&v)) {
      r.outcome = *why;
      out.push_back(std::move(r));
      continue;
    }
    const SpaceListing& listing = *std::get<const SpaceListing*>(v);
    // The mount's own name wins, and the account's listing fills in when it is empty.
    const std::string& name = m.entry.name.empty() ? listing.name : m.entry.name;
    EventFn sink = space_sink ? space_sink(listing.id, name) : EventFn();
    try {
      auto engine = ns::engine::open_space_engine(vault, config, *account.identity, m, listing, sink);
      std::unique_ptr<proto::ws::WsTransport> link;
      try {
        link = proto::ws::WsTransport::connect(config.server);
      } catch (const proto::LinkError& e) {
        // Turned into a sync error so that reason_of finds a sync message for it.
        throw ns::error::Error::from_link(e);
      }
      engine->handshake(*link, token);
      r.outcome = engine->run_cycle(*link);
      // Skipped when the handshake or the cycle throws; the catch below then records the reason
      // and the loop goes on to the next mount.
      engine->state.save(vault->root());
    } catch (const std::exception& e) {
      r.outcome = reason_of(e);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace norv::cli::commands::sync
