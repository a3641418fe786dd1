#include "tests/fakes/sync/server.hpp"

#include "tests/fakes/sync/loop.hpp"

#include "proto/tls_stream.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace norv::fakes::sync {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;
using Clock = std::chrono::steady_clock;

TestCa make_test_ca(const std::filesystem::path& dir, const std::string& san) {
  std::filesystem::create_directories(dir);
  TestCa ca{(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server.key").string()};
  auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
  std::ofstream(dir / "ext.cnf") << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
  std::string cmd = "umask 077 && cd " + q(dir) +
                    " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
                    " -days 2 -subj /CN=norv-test-ca -addext basicConstraints=critical,CA:TRUE 2>/dev/null"
                    " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr"
                    " -subj /CN=127.0.0.1 2>/dev/null"
                    " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem"
                    " -days 2 -extfile ext.cnf 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test authority");
  return ca;
}

TestCa test_ca_in(const std::filesystem::path& dir, const std::string& san) {
  if (std::filesystem::exists(dir / "ca.pem"))
    return {(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server.key").string()};
  return make_test_ca(dir, san);
}

struct Server::Impl {
  Options options;
  std::vector<Script> scripts;
  Script every;
  size_t max_connections = 0;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  std::atomic<bool> stopping{false};
  Clock::time_point end;
  std::unique_ptr<Loop> accept_loop;
  std::unique_ptr<tcp::acceptor> acceptor;
  uint16_t port = 0;
  std::thread thread;
  mutable std::mutex m;
  std::vector<std::thread> sessions;
  size_t running = 0;
  std::vector<Handshake> handshakes;
  std::string error;
  bool finished = false;
  std::condition_variable finished_cv;
  std::atomic<int64_t> pause_ms{-1};  // a restart asked for: the listener closes this long
  std::atomic<uint64_t> generation{0};

  const Script* script_for(size_t i) const {
    if (i < scripts.size()) return &scripts[i];
    if (every && i < max_connections) return &every;
    return nullptr;
  }
  void listen() {
    // Loopback only: nothing else is ever a target of these tests.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acceptor = std::make_unique<tcp::acceptor>(accept_loop->io);
    acceptor->open(ep.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(ep);
    acceptor->listen();
    port = acceptor->local_endpoint().port();
  }
};

namespace {

// The socket under a stream's layers, to close it whatever is in progress.
template <class Lowest>
tcp::socket& raw_socket(Lowest& lowest) {
  if constexpr (requires { lowest.socket(); }) return lowest.socket();
  else return lowest;
}

template <class Stream>
class WsSession : public Session {
 public:
  WsSession(Loop& s, websocket::stream<Stream>& ws) : s_(s), ws_(ws) {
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
      if (Clock::now() >= deadline || Clock::now() >= s_.end || s_.stopping) return {Message::Kind::Timeout, {}};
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
  }
  void send_binary_start(const std::string& bytes) override {
    if (gone_) return;
    ws_.binary(true);
    bool done = false;
    ws_.async_write_some(false, asio::buffer(bytes), [&](error_code ec, size_t) {
      if (ec) gone_ = true;
      done = true;
    });
    if (!s_.run_until(done, Clock::now() + std::chrono::seconds(10))) s_.settle(done, [&] { abort(); });
  }
  void send_long_text(size_t bytes) override {
    std::string piece(64u << 10, ' ');
    ws_.text(true);
    for (size_t sent = 0; sent < bytes && !gone_;) {
      size_t n = std::min(piece.size(), bytes - sent);
      bool done = false;
      ws_.async_write_some(sent + n == bytes, asio::buffer(piece.data(), n), [&](error_code ec, size_t) {
        if (ec) gone_ = true;
        done = true;
      });
      if (!s_.run_until(done, Clock::now() + std::chrono::seconds(10))) s_.settle(done, [&] { abort(); });
      sent += n;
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
  void write(const std::string& data, bool text) {
    if (gone_) return;
    bool done = false;
    ws_.text(text);
    ws_.async_write(asio::buffer(data), [&](error_code ec, size_t) {
      if (ec) gone_ = true;
      done = true;
    });
    if (!s_.run_until(done, Clock::now() + std::chrono::seconds(10))) s_.settle(done, [&] { abort(); });
  }
  void abort() {
    gone_ = true;
    error_code ignored;
    raw_socket(beast::get_lowest_layer(ws_)).close(ignored);
  }
  Loop& s_;
  websocket::stream<Stream>& ws_;
  bool gone_ = false;
  bool reading_ = false, read_done_ = false;
  error_code read_ec_;
  beast::flat_buffer rbuf_;
};

// Reads the upgrade request (recording it) and accepts it; false when it does not arrive.
template <class Stream>
bool accept_upgrade(Server::Impl& srv, Loop& s, websocket::stream<Stream>& ws) {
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
    raw_socket(beast::get_lowest_layer(ws)).close(ignored);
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

void serve(Server::Impl& srv, Loop& s, tcp::socket sock, const Server::Script& script) {
  try {
    if (srv.options.tls) {
      // The link's own TLS stream, so that the stand-in's sending costs no more than the link's
      // receiving when the two are measured together.
      websocket::stream<norv::proto::tls::Stream> ws(std::move(sock), srv.ssl);
      bool done = false;
      error_code result;
      ws.next_layer().async_accept([&](error_code ec) {
        result = ec;
        done = true;
      });
      if (!s.run_until(done, Clock::now() + std::chrono::seconds(10)))
        s.settle(done, [&] {
          error_code ignored;
          raw_socket(beast::get_lowest_layer(ws)).close(ignored);
        });
      if (result || !accept_upgrade(srv, s, ws)) return;
      WsSession<norv::proto::tls::Stream> session(s, ws);
      session.watch(srv.generation);
      script(session);
    } else {
      websocket::stream<beast::tcp_stream> ws(beast::tcp_stream(std::move(sock)));
      if (!accept_upgrade(srv, s, ws)) return;
      WsSession<beast::tcp_stream> session(s, ws);
      session.watch(srv.generation);
      script(session);
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(srv.m);
    if (srv.error.empty()) srv.error = e.what();
  }
}

// Hands an accepted socket to a thread of its own, with an io of its own.
void start_session(Server::Impl& s, tcp::socket sock, const Server::Script& script) {
  std::lock_guard lock(s.m);
  ++s.running;
  s.sessions.emplace_back([&s, fd = sock.release(), &script] {
    Loop loop(s.end, s.stopping);
    tcp::socket own(loop.io);
    error_code ec;
    own.assign(tcp::v4(), fd, ec);
    if (!ec) {
      if (s.options.mode == Server::Mode::Silent) {
        // Holds the connection open and says nothing until the server ends or restarts.
        uint64_t born = s.generation;
        while (s.generation == born && Clock::now() < s.end && !s.stopping)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else {
        serve(s, loop, std::move(own), script);
      }
    }
    std::lock_guard lock(s.m);
    if (--s.running == 0) s.finished_cv.notify_all();
  });
}

void run(Server::Impl& s, std::atomic<size_t>& connections) {
  Loop& loop = *s.accept_loop;
  for (size_t i = 0;; ++i) {
    const Server::Script* script = s.script_for(i);
    if (!script) break;
    bool done = false;
    error_code result;
    tcp::socket sock(loop.io);
    s.acceptor->async_accept(sock, [&](error_code ec) {
      result = ec;
      done = true;
    });
    bool accepted = false;
    while (!(accepted = loop.run_until(done, Clock::now() + std::chrono::milliseconds(50)))) {
      if (Clock::now() >= s.end || s.stopping || s.pause_ms >= 0) break;
    }
    if (!accepted) {
      loop.settle(done, [&] { s.acceptor->cancel(); });
      if (s.pause_ms < 0 || Clock::now() >= s.end || s.stopping) break;
      // A restart: the listener goes away for a while, the store stays with the caller.
      error_code ignored;
      s.acceptor->close(ignored);
      auto back = Clock::now() + std::chrono::milliseconds(s.pause_ms.exchange(-1));
      while (Clock::now() < back && Clock::now() < s.end && !s.stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      try {
        s.listen();
      } catch (const std::exception& e) {
        std::lock_guard lock(s.m);
        if (s.error.empty()) s.error = std::string("cannot listen again: ") + e.what();
        break;
      }
      --i;
      continue;
    }
    if (result) break;
    ++connections;
    start_session(s, std::move(sock), *script);
  }
  std::unique_lock lock(s.m);
  s.finished = true;
  s.finished_cv.notify_all();
}

}  // namespace

Server::Server(Options options, std::vector<Script> scripts) : Server(std::move(options), std::move(scripts), {}, 0) {}

Server::Server(Options options, Script every, size_t max_connections)
    : Server(std::move(options), {}, std::move(every), max_connections) {}

Server::Server(Options options, std::vector<Script> scripts, Script every, size_t max_connections)
    : impl_(std::make_unique<Impl>()), tls_(options.tls) {
  impl_->options = std::move(options);
  impl_->scripts = std::move(scripts);
  impl_->every = std::move(every);
  impl_->max_connections = max_connections;
  if (impl_->options.tls) {
    impl_->ssl.use_certificate_chain_file(impl_->options.cert_pem);
    impl_->ssl.use_private_key_file(impl_->options.key_pem, asio::ssl::context::pem);
  }
  impl_->end = Clock::now() + impl_->options.lifetime;
  impl_->accept_loop = std::make_unique<Loop>(impl_->end, impl_->stopping);
  impl_->listen();
  port_ = impl_->port;
  impl_->thread = std::thread([this] { run(*impl_, connections_); });
}

Server::~Server() {
  impl_->stopping = true;
  impl_->thread.join();
  std::vector<std::thread> sessions;
  {
    std::lock_guard lock(impl_->m);
    sessions.swap(impl_->sessions);
  }
  for (auto& t : sessions) t.join();
}

std::string Server::url(const std::string& target) const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<Server::Handshake> Server::handshakes() const {
  std::lock_guard lock(impl_->m);
  return impl_->handshakes;
}

void Server::wait() {
  std::unique_lock lock(impl_->m);
  impl_->finished_cv.wait_until(lock, impl_->end + std::chrono::seconds(1),
                                [&] { return impl_->finished && impl_->running == 0; });
}

std::string Server::error() const {
  std::lock_guard lock(impl_->m);
  return impl_->error;
}

void Server::restart(std::chrono::milliseconds pause) {
  ++impl_->generation;
  impl_->pause_ms = std::max<int64_t>(0, pause.count());
}

}  // namespace norv::fakes::sync
