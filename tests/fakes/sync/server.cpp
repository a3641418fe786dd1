#include "tests/fakes/sync/server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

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

struct Server::Impl {
  Options options;
  std::vector<Script> scripts;
  asio::io_context io{1};
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::atomic<bool> stopping{false};
  Clock::time_point end;
  mutable std::mutex m;
  std::vector<Handshake> handshakes;
  std::string error;
  bool finished = false;
  std::condition_variable finished_cv;

  // Runs the io until `done` or the deadline (or the server stops); false when not done.
  bool run_until(const bool& done, Clock::time_point deadline) {
    while (!done) {
      auto now = Clock::now();
      if (now >= deadline || now >= end || stopping) return false;
      io.restart();
      io.run_for(std::min<Clock::duration>(std::chrono::milliseconds(20), deadline - now));
    }
    return true;
  }
  // Cancels through `cancel`, then lets the cancelled handler run.
  template <class Cancel>
  void settle(const bool& done, Cancel cancel) {
    if (done) return;
    cancel();
    while (!done) {
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
  }
};

namespace {

template <class Stream>
class WsSession : public Session {
 public:
  WsSession(Server::Impl& s, websocket::stream<Stream>& ws) : s_(s), ws_(ws) {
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
    if (!s_.run_until(read_done_, Clock::now() + limit)) return {Message::Kind::Timeout, {}};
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
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }
  Server::Impl& s_;
  websocket::stream<Stream>& ws_;
  bool gone_ = false;
  bool reading_ = false, read_done_ = false;
  error_code read_ec_;
  beast::flat_buffer rbuf_;
};

// Reads the upgrade request (recording it) and accepts it; false when it does not arrive.
template <class Stream>
bool accept_upgrade(Server::Impl& s, websocket::stream<Stream>& ws) {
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
    beast::get_lowest_layer(ws).socket().close(ignored);
  };
  if (!s.run_until(done, Clock::now() + std::chrono::seconds(10))) s.settle(done, abort);
  if (result || !done) return false;
  Server::Handshake h;
  h.target = std::string(req.target());
  for (const auto& f : req) h.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  {
    std::lock_guard lock(s.m);
    s.handshakes.push_back(std::move(h));
  }
  done = false;
  ws.async_accept(req, [&](error_code ec) {
    result = ec;
    done = true;
  });
  if (!s.run_until(done, Clock::now() + std::chrono::seconds(10))) s.settle(done, abort);
  return done && !result;
}

void serve(Server::Impl& s, tcp::socket sock, const Server::Script& script) {
  try {
    if (s.options.tls) {
      websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(beast::tcp_stream(std::move(sock)), s.ssl);
      bool done = false;
      error_code result;
      ws.next_layer().async_handshake(asio::ssl::stream_base::server, [&](error_code ec) {
        result = ec;
        done = true;
      });
      if (!s.run_until(done, Clock::now() + std::chrono::seconds(10)))
        s.settle(done, [&] {
          error_code ignored;
          beast::get_lowest_layer(ws).socket().close(ignored);
        });
      if (result || !accept_upgrade(s, ws)) return;
      WsSession<beast::ssl_stream<beast::tcp_stream>> session(s, ws);
      script(session);
    } else {
      websocket::stream<beast::tcp_stream> ws(beast::tcp_stream(std::move(sock)));
      if (!accept_upgrade(s, ws)) return;
      WsSession<beast::tcp_stream> session(s, ws);
      script(session);
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(s.m);
    if (s.error.empty()) s.error = e.what();
  }
}

void run(Server::Impl& s, std::atomic<size_t>& connections) {
  for (const auto& script : s.scripts) {
    bool done = false;
    error_code result;
    tcp::socket sock(s.io);
    s.acceptor.async_accept(sock, [&](error_code ec) {
      result = ec;
      done = true;
    });
    if (!s.run_until(done, s.end)) {
      s.settle(done, [&] { s.acceptor.cancel(); });
      break;
    }
    if (result) break;
    ++connections;
    if (s.options.mode == Server::Mode::Silent) {
      // Holds the connection open and says nothing until the server ends.
      bool never = false;
      s.run_until(never, s.end);
      continue;
    }
    serve(s, std::move(sock), script);
  }
  std::lock_guard lock(s.m);
  s.finished = true;
  s.finished_cv.notify_all();
}

}  // namespace

Server::Server(Options options, std::vector<Script> scripts) : impl_(std::make_unique<Impl>()), tls_(options.tls) {
  impl_->options = std::move(options);
  impl_->scripts = std::move(scripts);
  if (impl_->options.tls) {
    impl_->ssl.use_certificate_chain_file(impl_->options.cert_pem);
    impl_->ssl.use_private_key_file(impl_->options.key_pem, asio::ssl::context::pem);
  }
  // Loopback only: nothing else is ever a target of these tests.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->end = Clock::now() + impl_->options.lifetime;
  impl_->thread = std::thread([this] { run(*impl_, connections_); });
}

Server::~Server() {
  impl_->stopping = true;
  impl_->thread.join();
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
  impl_->finished_cv.wait_until(lock, impl_->end + std::chrono::seconds(1), [&] { return impl_->finished; });
}

std::string Server::error() const {
  std::lock_guard lock(impl_->m);
  return impl_->error;
}

}  // namespace norv::fakes::sync
