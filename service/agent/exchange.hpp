// The exchange of one request and its answer over either stream; each instantiation has a source
// of its own (exchange.cpp for plain TCP, exchange_tls.cpp for TLS).
#pragma once

#include "service/agent/impl.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "service/error.hpp"

namespace norv::service::agent {

using error::Error;

template <class Stream>
Response Agent::Impl::exchange_on(Stream& stream, Conn& c, const Url& u, const http::request<http::string_body>& req, bool& keep) {
  auto& low = c.lowest();
  low.expires_after(options.idle_timeout);
  // A request body is written in pieces so that the idle limit means no byte moving.
  http::serializer<true, http::string_body> sr{req};
  error_code ec;
  while (!sr.is_done()) {
    low.expires_after(options.idle_timeout);
    ec = run([&](auto h) { http::async_write_some(stream, sr, h); });
    if (ec) break;
  }
  if (ec == beast::error::timeout)
    throw Error::unreachable(u.host_port() + " took no data for " + ms_text(options.idle_timeout));
  if (ec) throw Error::unreachable("sending the request to " + u.host_port() + " failed: " + ec.message());

  // Interim answers (100 Continue, 103 Early Hints, ...) come before the final one and are
  // passed over; each gets a fresh parser. A 101 is final: nothing here asks to switch.
  std::optional<http::response_parser<http::string_body>> parser;
  for (;;) {
    parser.emplace();
    parser->body_limit(options.body_limit);
    parser->header_limit(64 * 1024);
    while (!parser->is_header_done()) {
      low.expires_after(options.idle_timeout);
      ec = run([&](auto h) { http::async_read_some(stream, c.buffer, *parser, h); });
      if (ec) break;
    }
    if (ec || !interim(parser->get().result_int())) break;
  }
  auto& p = *parser;
  if (ec == http::error::body_limit) {
    // A declared length over the limit is refused before any of the body is read.
    Response r;
    r.status = p.is_header_done() ? uint16_t(p.get().result_int()) : 0;
    r.body_error = "the body is larger than the 10 MiB limit";
    keep = false;
    return r;
  }
  if (ec == beast::error::timeout)
    throw Error::unreachable("no answer from " + u.host_port() + " within " + ms_text(options.idle_timeout));
  if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
    throw Error::unreachable(u.host_port() + " closed the connection without an answer");
  if (ec) throw Error::unreachable("reading the answer of " + u.host_port() + " failed: " + ec.message());

  Response r;
  r.status = uint16_t(p.get().result_int());
  if (auto ct = p.get().find(http::field::content_type); ct != p.get().end()) r.content_type = std::string(ct->value());
  if (auto loc = p.get().find(http::field::location); loc != p.get().end()) r.location = std::string(loc->value());
  if (req.method() == http::verb::head) p.skip(true);
  while (!p.is_done()) {
    low.expires_after(options.idle_timeout);
    ec = run([&](auto h) { http::async_read_some(stream, c.buffer, p, h); });
    if (ec) break;
  }
  if (ec) {
    if (ec == http::error::body_limit) r.body_error = "the body is larger than the 10 MiB limit";
    else if (ec == beast::error::timeout) r.body_error = "no data for " + ms_text(options.idle_timeout);
    else if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == asio::error::eof ||
             ec == asio::ssl::error::stream_truncated)
      r.body_error = "the connection closed before the body ended";
    else r.body_error = ec.message();
    keep = false;
    return r;
  }
  r.body = std::move(p.get().body());
  keep = p.get().keep_alive();
  return r;
}

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

}  // namespace norv::service::agent
