// Opening a link over either stream: included by open_tls.cpp and open_plain.cpp, each of
// which instantiates it for its own stream.
#pragma once

#include "proto/ws/task.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "proto/tls.hpp"

namespace norv::proto::ws::detail {

namespace http = beast::http;

// Host "::1" with a written port 8443 gives "[::1]:8443"; a colon in the host marks IPv6. A port
// the URL did not name is left out, even though parse() filled in a default.
inline std::string host_header(const Endpoint& e) {
  std::string h = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
  if (e.port_given) h += ":" + std::to_string(e.port);
  return h;
}

// Resolves, connects, runs the handshakes within the bound and starts the task.
template <class T>
void open_task(std::shared_ptr<T> task, const Opening& o) {
  auto ep = o.ep;
  auto limit = o.limit;
  auto done = o.done;
  auto timer = o.timer;
  auto timed_out = o.timed_out;
  o.resolver->async_resolve(ep.host, std::to_string(ep.port), [=](error_code ec, Resolver::results_type results) {
    // Each path through these handlers sets the promise once, since a second set_value would throw
    // on the loop's thread.
    if (ec) return done->set_value("cannot resolve " + ep.host + ": " + ec.message());
    auto connected = [=](error_code ec, const tcp::endpoint&) {
      if (ec) return done->set_value("IO error: " + ec.message());
      // The limit starts once TCP is connected, so resolving and connecting are not counted in it.
      timer->expires_after(limit);
      timer->async_wait([=](error_code ec) {
        // An error here means the timer was cancelled. On a real expiry, closing the socket makes
        // the pending handshake fail, and the flag lets that handler report the timeout instead of
        // the resulting socket error.
        if (ec) return;
        *timed_out = true;
        error_code ignored;
        task->socket().close(ignored);
      });
      auto handshake = [=] {
        task->ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.erase(http::field::user_agent); }));
        task->ws.auto_fragment(false);
        // A masked message is copied through this buffer; at Beast's 4 KiB each piece would go
        // out as a small TLS record of its own.
        task->ws.write_buffer_bytes(64u << 10);
        task->ws.async_handshake(host_header(ep), ep.target, [=](error_code ec) {
          timer->cancel();
          if (*timed_out) return done->set_value("the TLS and WebSocket handshakes took longer than " +
                                                 std::to_string(limit.count()) + " ms");
          if (ec) {
            if (ec == websocket::error::upgrade_declined) return done->set_value("HTTP error: the server refused the upgrade");
            return done->set_value("IO error: " + ec.message());
          }
          // The task starts before the promise is set, so reading is under way when connect()
          // returns.
          task->start();
          done->set_value("");
        });
      };
      if constexpr (std::is_same_v<T, TlsTask>) {
        // Caught here because an exception leaving a handler would come out of io.run() and end
        // the process.
        try {
          tls::bind_host(task->ws.next_layer().native_handle(), ep.host);
        } catch (const LinkError& e) {
          timer->cancel();
          return done->set_value(e.what());
        }
        task->ws.next_layer().async_handshake([=](error_code ec) {
          if (ec) {
            timer->cancel();
            if (*timed_out) return done->set_value("the TLS and WebSocket handshakes took longer than " +
                                                   std::to_string(limit.count()) + " ms");
            return done->set_value("TLS error: " + ec.message());
          }
          handshake();
        });
      } else {
        handshake();
      }
    };
    // Both forms try the resolved addresses in turn until one connects.
    if constexpr (std::is_same_v<T, TlsTask>) asio::async_connect(task->socket(), results, connected);
    else beast::get_lowest_layer(task->ws).async_connect(results, connected);
  });
}

}  // namespace norv::proto::ws::detail
