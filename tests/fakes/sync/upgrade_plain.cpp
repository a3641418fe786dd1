// The WebSocket upgrade on plain connections: one instantiation of ws_session.hpp.
#include "tests/fakes/sync/ws_session.hpp"

namespace norv::fakes::sync {

bool accept_upgrade(Server::Impl& srv, Loop& s, PlainWs& ws) { return accept_upgrade_on(srv, s, ws); }

}  // namespace norv::fakes::sync
