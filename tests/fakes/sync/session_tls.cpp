// The WebSocket session over TLS connections: one instantiation of ws_session.hpp.
#include "tests/fakes/sync/ws_session.hpp"

namespace norv::fakes::sync {

void run_script(Server::Impl& srv, Loop& s, TlsWs& ws, const Server::Script& script) { run_script_on(srv, s, ws, script); }

}  // namespace norv::fakes::sync
