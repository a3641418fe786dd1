// The exchange over TLS, instantiated in a source of its own so that the two streams compile apart.
#include "service/agent/exchange.hpp"

namespace norv::service::agent {

template Response Agent::Impl::exchange_on(TlsStream& stream, Conn& c, const Url& u,
                                           const http::request<http::string_body>& req, bool& keep);

}  // namespace norv::service::agent
