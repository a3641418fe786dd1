// The pull side as far as the push needs it: the ops the server streams after ready are taken
// in, this device's own echoes are dropped, and the scope counts as caught up once the stream
// has ended with nothing of other devices left to apply. Applying other devices' ops, fetching
// their content and the transfer pool come with the pull itself.
#include "core/vault/vault.hpp"
#include "sync/engine/engine.hpp"
#include "sync/engine/link.hpp"

namespace norv::sync::engine {

std::vector<Applied> EngineCore::pull(WsTransport& t) {
  if (testing::before_pull) testing::before_pull();
  local_index.reset();
  // After a handshake the server streams what this device lacks and ends it with ops_end.
  const Instant end = timing->now() + Millis(config.commit_wait_ms);
  while (awaiting_ops_end && !ops_end_seen && timing->now() < end) pump(t);
  std::erase_if(incoming, [&](const PulledOp& op) { return op.device_id == state.device_id; });
  if (ops_end_seen) awaiting_ops_end = false;
  if (ops_end_seen && incoming.empty()) {
    ops_end_seen = false;
    if (!state.rebound) state.rebound = true;
  }
  return {};
}

bool EngineCore::drain_fetched(WsTransport&) { return false; }

void EngineCore::store_blob(const Cid& cid, crypto::Bytes sealed) {
  blobs[cid] = crypto().open_blob(cid, sealed);
}

}  // namespace norv::sync::engine
