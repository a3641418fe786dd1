// The stand-in sync endpoint's upgrade and WebSocket session over either stream; each
// instantiation has a source of its own (upgrade_tls.cpp, upgrade_plain.cpp, session_tls.cpp,
// session_plain.cpp).
#pragma once

#include "tests/fakes/sync/server_impl.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace norv::fakes::sync {

namespace http = beast::http;
using beast::error_code;

template <class Stream>
class WsSession : public Session {
 public:
  WsSession(Loop& s, websocket::stream<Stream, false>& ws) : s_(s), ws_(ws) {
    ws_.read_message_max(0);  // tests send large messages on purpose
    ws_.auto_fragment(false);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
    });
  }
  ~WsSession() override {
    if (reading_) {
      abort();
      s_.settle(read_done_, [] {});
    }
  }
  // One read stays outstanding across calls: a websocket read cannot be cancelled alone.
  Message read(std::chrono::milliseconds limit) override {
    if (restarted() && !gone_) abort();
    if (gone_ && !reading_) return {Message::Kind::Closed, {}};
    if (!reading_) {
      reading_ = true;
      read_done_ = false;
      rbuf_.consume(rbuf_.size());
      ws_.async_read(rbuf_, [this](error_code ec, size_t) {
        read_ec_ = ec;
        read_done_ = true;
      });
    }
    auto deadline = Clock::now() + limit;
    // In short slices, so that a restart ends the session at once.
    while (!s_.run_until(read_done_, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)))) {
      // A server that stops, or whose lifetime is over, ends its sessions: a script that waits
      // for a quiet spell would otherwise spin on reads that return at once until it had one.
      if (Clock::now() >= s_.end || s_.stopping) return {Message::Kind::Closed, {}};
      if (Clock::now() >= deadline) return {Message::Kind::Timeout, {}};
      if (restarted()) {
        abort();
        s_.settle(read_done_, [] {});
        break;
      }
    }
    reading_ = false;
    if (read_ec_) {
      gone_ = true;
      return {Message::Kind::Closed, read_ec_.message()};
    }
    return {ws_.got_text() ? Message::Kind::Text : Message::Kind::Binary, beast::buffers_to_string(rbuf_.data())};
  }
  void send_text(const std::string& t) override { write(t, true); }
  void send_binary(const std::string& b) override { write(b, false); }
  void ping(const std::string& payload) override {
    bool done = false;
    ws_.async_ping(websocket::ping_data(payload.c_str()), [&](error_code, auto...) { done = true; });
    if (!s_.run_until(done, Clock::now() + std::chrono::seconds(5))) s_.settle(done, [&] { abort(); });
    handed();
  }
  void send_binary_start(const std::string& bytes) override {
    if (gone_) return;
    ws_.binary(true);
    bool done = false;
    ws_.async_write_some(false, asio::buffer(bytes), wrote(done));
    if (!s_.run_until(done, Clock::now() + std::chrono::seconds(10))) s_.settle(done, [&] { abort(); });
    handed();
  }
  void send_long_text(size_t bytes) override {
    std::string piece(64u << 10, ' ');
    ws_.text(true);
    for (size_t sent = 0; sent < bytes && !gone_;) {
      size_t n = std::min(piece.size(), bytes - sent);
      bool done = false;
      ws_.async_write_some(sent + n == bytes, asio::buffer(piece.data(), n), wrote(done));
      if (!s_.run_until(done, Clock::now() + std::chrono::seconds(10))) s_.settle(done, [&] { abort(); });
      sent += n;
    }
    handed();
  }
  void hold(size_t most) override {
    if constexpr (requires { ws_.next_layer().hold(most); }) ws_.next_layer().hold(most);
  }
  void release() override {
    if constexpr (requires { ws_.next_layer().release(); }) {
      ws_.next_layer().release();
      handed();
    }
  }
  void close() override {
    bool done = false;
    ws_.async_close(websocket::close_code::normal, [&](error_code) { done = true; });
    if (!s_.run_until(done, Clock::now() + std::chrono::seconds(2))) s_.settle(done, [&] { abort(); });
    abort();
  }
  void drop() override { abort(); }

 private:
  // One completion type for every write: each distinct one instantiates the write path again.
  auto wrote(bool& done) {
    return [this, &done](error_code ec, size_t) {
      if (ec) gone_ = true;
      done = true;
    };
  }
  void write(const std::string& data, bool text) {
    if (gone_) return;
    bool done = false;
    ws_.text(text);
    ws_.async_write(asio::buffer(data), wrote(done));
    if (!s_.run_until(done, Clock::now() + std::chrono::seconds(10))) s_.settle(done, [&] { abort(); });
    handed();
  }
  // The TLS stream sends the tail of a write on the loop's next turn; scripts drop or end the
  // connection right after a send, so a send returns once its bytes are in the socket.
  void handed() {
    if constexpr (requires { ws_.next_layer().gathered(); }) {
      auto& tls = ws_.next_layer();
      auto deadline = Clock::now() + std::chrono::seconds(10);
      while (!gone_ && tls.gathered() && Clock::now() < std::min(deadline, s_.end) && !s_.stopping) {
        tls.flush_soon();
        s_.io.restart();
        s_.io.run_one_for(std::chrono::milliseconds(20));
      }
    }
  }
  void abort() {
    gone_ = true;
    error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }
  Loop& s_;
  websocket::stream<Stream, false>& ws_;
  bool gone_ = false;
  bool reading_ = false, read_done_ = false;
  error_code read_ec_;
  beast::flat_buffer rbuf_;
};

// Reads the upgrade request (recording it) and accepts it; false when it does not arrive.
template <class Stream>
bool accept_upgrade_on(Server::Impl& srv, Loop& s, websocket::stream<Stream, false>& ws) {
  beast::flat_buffer buf;
  http::request<http::string_body> req;
  bool done = false;
  error_code result;
  http::async_read(ws.next_layer(), buf, req, [&](error_code ec, size_t) {
    result = ec;
    done = true;
  });
  auto abort = [&] {
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  };
  if (!s.run_until(done, Clock::now() + std::chrono::seconds(10))) s.settle(done, abort);
  if (result || !done) return false;
  Server::Handshake h;
  h.target = std::string(req.target());
  for (const auto& f : req) h.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  {
    std::lock_guard lock(srv.m);
    srv.handshakes.push_back(std::move(h));
  }
  std::string path(req.target().substr(0, req.target().find('?')));
  if (!srv.options.path.empty() && path != srv.options.path) {
    // Another path is no endpoint: a plain 404, and the connection ends.
    http::response<http::string_body> res{http::status::not_found, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.body() = "no sync endpoint at " + path + "\n";
    res.prepare_payload();
    res.keep_alive(false);
    done = false;
    http::async_write(ws.next_layer(), res, [&](error_code, size_t) { done = true; });
    if (!s.run_until(done, Clock::now() + std::chrono::seconds(10))) s.settle(done, abort);
    abort();
    return false;
  }
  done = false;
  ws.async_accept(req, [&](error_code ec) {
    result = ec;
    done = true;
  });
  if (!s.run_until(done, Clock::now() + std::chrono::seconds(10))) s.settle(done, abort);
  return done && !result;
}

template <class Stream>
void run_script_on(Server::Impl& srv, Loop& s, websocket::stream<Stream, false>& ws, const Server::Script& script) {
  WsSession<Stream> session(s, ws);
  session.watch(srv.generation);
  script(session);
}

}  // namespace norv::fakes::sync
