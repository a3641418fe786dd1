/*
 * Compiles the WebSocket upgrade for TLS connections by forwarding to the shared accept_upgrade_on
 * template.
 */
#include "tests/fakes/sync/ws_session.hpp"

#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace norv::fakes::sync {

bool accept_upgrade(Server::Impl& srv, Loop& s, TlsWs& ws) { return accept_upgrade_on(srv, s, ws); }

}  // namespace norv::fakes::sync
