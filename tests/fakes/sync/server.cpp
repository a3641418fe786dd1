#include "tests/fakes/sync/server.hpp"

#include "tests/fakes/sync/server_impl.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace norv::fakes::sync {

namespace asio = boost::asio;
namespace beast = boost::beast;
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

namespace {

void serve(Server::Impl& srv, Loop& s, Socket sock, const Server::Script& script) {
  try {
    if (srv.options.tls) {
      // The link's own TLS stream, so that the stand-in's sending costs no more than the link's
      // receiving when the two are measured together.
      TlsWs ws(tcp::socket(std::move(sock)), srv.ssl);
      bool done = false;
      error_code result;
      ws.next_layer().async_accept([&](error_code ec) {
        result = ec;
        done = true;
      });
      if (!s.run_until(done, Clock::now() + std::chrono::seconds(10)))
        s.settle(done, [&] {
          error_code ignored;
          beast::get_lowest_layer(ws).close(ignored);
        });
      if (result || !accept_upgrade(srv, s, ws)) return;
      run_script(srv, s, ws, script);
    } else {
      PlainWs ws(std::move(sock));
      if (!accept_upgrade(srv, s, ws)) return;
      run_script(srv, s, ws, script);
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
    Socket own(loop.io.get_executor());
    error_code ec;
    own.assign(tcp::v4(), fd, ec);
    // No pacing on the stand-in's side: on loopback its pacing timers fire on whichever CPU
    // armed them, often the client's, which then pays for the stand-in's sending. Where the
    // system does not allow this algorithm, the default stays.
    static const char kNoPacing[] = "reno";
    ::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, kNoPacing, socklen_t(sizeof kNoPacing - 1));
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
