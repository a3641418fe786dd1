// One request and its answer on a kept connection that is still alive or a new one; the exchange over
// plain TCP is instantiated here, the one over TLS in exchange_tls.cpp.
#include "service/agent/exchange.hpp"

namespace norv::service::agent {

extern template Response Agent::Impl::exchange_on(TlsStream& stream, Conn& c, const Url& u,
                                                  const http::request<http::string_body>& req, bool& keep);

Response Agent::Impl::exchange(const Url& u, const std::optional<Url>& proxy, const Request& rq) {
  std::string key = u.origin();
  if (proxy) key += " via " + proxy->origin();
  auto it = pool.find(key);
  std::unique_ptr<Conn> c;
  if (it != pool.end()) {
    c = std::move(it->second);
    pool.erase(it);
    if (!alive(*c)) c.reset();
  }
  if (!c) c = connect(u, proxy);

  auto verb = http::string_to_verb(rq.method);
  bool absolute = proxy && u.scheme == "http";
  http::request<http::string_body> req{verb, absolute ? u.origin() + u.target : u.target, 11};
  bool default_port = (u.scheme == "https" && u.port == 443) || (u.scheme == "http" && u.port == 80);
  std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  req.set(http::field::host, default_port ? host : u.host_port());
  req.set(http::field::user_agent, kUserAgent);
  if (rq.authorization) req.set(http::field::authorization, *rq.authorization);
  if (rq.body) {
    if (rq.content_type) req.set(http::field::content_type, *rq.content_type);
    req.body() = *rq.body;
    req.prepare_payload();
  }
  bool keep = false;
  Response r;
  if (c->tls) r = exchange_on(*c->tls, *c, u, req, keep);
  else r = exchange_on(*c->plain, *c, u, req, keep);
  if (keep) pool[key] = std::move(c);
  return r;
}

}  // namespace norv::service::agent
