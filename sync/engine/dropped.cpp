// Ops of other devices that this device cannot take, for a name it refuses: recorded in the
// state so that `sync status` and the events keep naming them until a later op for the same
// file brings a name it can hold, or deletes it.
#include "core/crypto/seal.hpp"
#include "core/text/unicode.hpp"
#include "sync/engine/engine.hpp"

namespace norv::sync::engine {

namespace {

std::string dropped_sentence(const state::Dropped& d) {
  return "Could not apply " + d.path + " from another device: " + d.reason +
         " (it stays out of this vault until it is renamed there)";
}

}  // namespace

void EngineCore::note_dropped(const PulledOp& op, const error::Error& why) {
  const std::string id = op.op.path_id.to_text();
  if (op.op.kind == state::OpKind::Del) {
    state.dropped.erase(id);
    return;
  }
  // The name as it came, for the user to find it on the other device; an op whose name does
  // not even open is named by its place in the log.
  std::string name = "op " + std::to_string(op.seq);
  try {
    const VaultKeys& keys = is_space() ? keys_for_epoch(op.op.epoch) : current_keys();
    crypto::Bytes plain = crypto::open(keys.name(), op.op.enc_path);
    name = text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()),
                            text::Replace::MaximalSubpart);
  } catch (const std::exception&) {
  }
  state::Dropped d{name, why.message(), state::now_iso()};
  auto it = state.dropped.find(id);
  if (it != state.dropped.end() && it->second.path == d.path && it->second.reason == d.reason) return;
  emit(EventLevel::Warn, dropped_sentence(d), d.path);
  state.dropped[id] = std::move(d);
}

void EngineCore::tell_dropped() {
  for (const auto& [id, d] : state.dropped) emit(EventLevel::Warn, dropped_sentence(d), d.path);
}

}  // namespace norv::sync::engine
