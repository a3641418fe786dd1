/*
 * Compiles the agent's request exchange for TLS connections, one explicit instantiation of a
 * shared template.
 */
#include "pages/service/agent/exchange.hpp"

namespace norv::pages::agent {

template Response Agent::Impl::exchange_on(TlsStream& stream, Conn& c, const Url& u,
                                           const http::request<http::string_body>& req, bool& keep);

}  // namespace norv::pages::agent
