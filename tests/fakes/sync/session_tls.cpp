#include "tests/fakes/sync/ws_session.hpp"

#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace norv::fakes::sync {

void run_script(Server::Impl& srv, Loop& s, TlsWs& ws, const Server::Script& script) { run_script_on(srv, s, ws, script); }

}  // namespace norv::fakes::sync
