// The HTTP agent's connections: the TLS context with the trust store, TCP with its time-outs, a proxy
// tunnel, the TLS handshake, and whether a kept connection is still alive.
#include "service/agent/impl.hpp"

#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "proto/link_error.hpp"
#include "proto/tls.hpp"
#include "service/error.hpp"

namespace norv::service::agent {

using error::Error;

// Opens the streams that requests travel over and tests whether a kept one can be used again.
// connect builds in layers: open_tcp looks up and dials the target or the proxy, a CONNECT tunnel
// follows when https goes through a proxy, and the TLS handshake runs last over that same stream.
// Each network step blocks by driving the shared io_context through run, and a failed look-up,
// connect, tunnel or handshake throws Error::unreachable. The TLS context is created on first use
// and kept for later connections.
asio::ssl::context& Agent::Impl::ssl() {
  if (!tls_context) {
    try {
      tls_context = proto::tls::client_context();
    } catch (const proto::LinkError& e) {
      throw Error::unreachable(e.what());
    }
  }
  return *tls_context;
}

// With a zero wait, poll returns 0 only when nothing is pending, so unread data, a close by the
// peer and a failed poll all count as not alive.
bool Agent::Impl::alive(Conn& c) {
  if (c.buffer.size() != 0) return false;
  auto& sock = c.lowest().socket();
  if (!sock.is_open()) return false;
  pollfd p{sock.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

beast::tcp_stream Agent::Impl::open_tcp(const Url& to, const std::string& what) {
  tcp::resolver resolver(io);
  tcp::resolver::results_type results;
  // The look-up counts against the connect time-out too.
  asio::steady_timer timer(io);
  bool timer_done = false, timed_out = false;
  timer.expires_after(options.connect_timeout);
  timer.async_wait([&](error_code e) {
    timer_done = true;
    if (!e) {
      timed_out = true;
      resolver.cancel();
    }
  });
  error_code ec = run([&](auto h) {
    resolver.async_resolve(to.host, std::to_string(to.port), [&results, h](error_code e, tcp::resolver::results_type r) mutable {
      results = std::move(r);
      h(e);
    });
  });
  timer.cancel();
  io.restart();
  // The timer's handler refers to locals of this function, so it must have run before they go out
  // of scope; cancelling only queues it, with an error that leaves timed_out false.
  while (!timer_done && io.run_one() > 0) {
  }
  // Tested before ec, because cancelling the look-up sets ec as well and would hide the time-out.
  if (timed_out)
    throw Error::unreachable("looking up " + to.host + " timed out after " + ms_text(options.connect_timeout));
  if (ec) throw Error::unreachable("cannot look up " + to.host + ": " + ec.message());
  beast::tcp_stream s(io);
  // The limit starts afresh here: with 5 s, look-up and connect together may take up to 10 s.
  s.expires_after(options.connect_timeout);
  ec = run([&](auto h) { s.async_connect(results, h); });
  if (ec == beast::error::timeout)
    throw Error::unreachable("connecting to " + what + " timed out after " + ms_text(options.connect_timeout));
  if (ec) throw Error::unreachable("connecting to " + what + " failed: " + ec.message());
  // A request goes out as a header and a body; without this the body waits for the header's
  // acknowledgement, which the peer delays.
  s.socket().set_option(asio::ip::tcp::no_delay(true), ec);
  ++opened;
  return s;
}

std::string Agent::Impl::tls_failure(const error_code& ec) {
  std::string m = ec.message();
  if (ec.category() == asio::error::get_ssl_category()) {
    // The library's text ends with its own location in parentheses; the reason is enough.
    if (size_t p = m.find(" ("); p != std::string::npos) m = m.substr(0, p);
  }
  return m;
}

std::unique_ptr<Agent::Impl::Conn> Agent::Impl::connect(const Url& u, const std::optional<Url>& proxy) {
  auto c = std::make_unique<Conn>();
  beast::tcp_stream s = proxy ? open_tcp(*proxy, "the proxy " + proxy->host_port()) : open_tcp(u, u.host_port());
  if (proxy && u.scheme == "https") {
    http::request<http::empty_body> req{http::verb::connect, u.host_port(), 11};
    req.set(http::field::host, u.host_port());
    req.set(http::field::user_agent, kUserAgent);
    s.expires_after(options.idle_timeout);
    error_code ec = run([&](auto h) { http::async_write(s, req, h); });
    if (ec) throw Error::unreachable("the proxy " + proxy->host_port() + " failed: " + ec.message());
    unsigned status = 0;
    do {
      http::response_parser<http::empty_body> p;
      // A successful answer to CONNECT has no body, so the parser must stop at the header; what
      // follows belongs to the tunnel.
      p.skip(true);
      s.expires_after(options.idle_timeout);
      ec = run([&](auto h) { http::async_read_header(s, c->buffer, p, h); });
      if (ec) throw Error::unreachable("the proxy " + proxy->host_port() + " failed: " + ec.message());
      status = p.get().result_int();
    } while (interim(status));
    if (status / 100 != 2)
      throw Error::unreachable("the proxy " + proxy->host_port() + " refused a tunnel to " + u.host_port() +
                               " with HTTP " + std::to_string(status));
    // The same buffer later receives the decrypted answer, so plain bytes left in it would be
    // taken for the start of that answer.
    if (c->buffer.size() != 0) throw Error::unreachable("the proxy " + proxy->host_port() + " sent data before the tunnel opened");
  }
  if (u.scheme == "https") {
    c->tls.emplace(std::move(s), ssl());
    try {
      // Takes the target's host even when the TCP peer is a proxy, and has to come before the
      // handshake.
      proto::tls::bind_host(c->tls->native_handle(), u.host);
    } catch (const proto::LinkError& e) {
      throw Error::unreachable(e.what());
    }
    c->tls->next_layer().expires_after(options.connect_timeout);
    error_code ec = run([&](auto h) { c->tls->async_handshake(asio::ssl::stream_base::client, h); });
    if (ec == beast::error::timeout)
      throw Error::unreachable("TLS with " + u.host_port() + " timed out after " + ms_text(options.connect_timeout));
    if (ec) throw Error::unreachable("TLS with " + u.host_port() + " failed: " + tls_failure(ec));
  } else {
    c->plain.emplace(std::move(s));
  }
  return c;
}

}  // namespace norv::service::agent
