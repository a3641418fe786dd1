// The stand-in sync endpoint: the test CA, accepting connections and running their scripts.
#include "tests/fakes/sync/server.hpp"

#include "tests/fakes/sync/server_impl.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace norv::fakes::sync {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using beast::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Owners of the library's objects, freed however the making ends.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Own = std::unique_ptr<T, Free>;

// Throws, so the Own pointers of the callers free what was made up to that point.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("could not make the test authority: " + what);
}

Own<EVP_PKEY> p256_key() {
  Own<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) fail("no P-256 key");
  return key;
}

// A certificate for `subject`'s key valid for two days from now, signed by `issuer_key` (the
// issuer is the certificate itself when `issuer` is null), with `exts` (name, value) as the
// openssl configuration language writes them.
Own<X509> certificate(const std::string& cn, EVP_PKEY* subject, X509* issuer, EVP_PKEY* issuer_key,
                      const std::vector<std::pair<int, std::string>>& exts) {
  Own<X509> x(X509_new());
  Own<BIGNUM> serial(BN_new());
  // Version 2 means X.509 v3, which extensions need. A random serial of at most 159 bits stays
  // positive within the 20 bytes a serial may take.
  if (!x || !serial || !X509_set_version(x.get(), 2) || !BN_rand(serial.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x.get())) || !X509_gmtime_adj(X509_getm_notBefore(x.get()), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(x.get()), 2L * 24 * 3600) || !X509_set_pubkey(x.get(), subject))
    fail("no certificate");
  X509_NAME* name = X509_get_subject_name(x.get());
  if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) ||
      !X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : name))
    fail("no names");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The key identifiers are computed from the certificates in this context, so the public key has
  // to be set by now. The self-signed root lists its subject identifier first because its
  // authority identifier is read back from it.
  X509V3_set_ctx(&ctx, issuer ? issuer : x.get(), x.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : exts) {
    Own<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    // X509_add_ext adds a copy, so ext still owns its object and frees it at the end of the turn.
    if (!ext || !X509_add_ext(x.get(), ext.get(), -1)) fail("bad extension " + value);
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above.
  if (!X509_sign(x.get(), issuer_key, EVP_sha256())) fail("cannot sign");
  return x;
}

// Writes `pem` to `path`, readable by its owner only.
void write_private(const std::filesystem::path& path, const std::function<bool(BIO*)>& pem) {
  // The PEM text is built in memory first, so an encoding failure leaves the file on disk
  // untouched.
  Own<BIO> mem(BIO_new(BIO_s_mem()));
  if (!mem || !pem(mem.get())) fail("cannot write " + path.string());
  char* data = nullptr;
  long n = BIO_get_mem_data(mem.get(), &data);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("cannot open " + path.string());
  // The mode given to open counts only when the file is created; this narrows a file that was
  // already there, before the key is written.
  bool ok = ::fchmod(fd, 0600) == 0;
  // A write may take part of the data: with n 1000 and 600 written, the next turn starts at 600
  // with 400 left. An interrupted call is repeated, and other failures end the loop.
  for (long at = 0; ok && at < n;) {
    ssize_t w = ::write(fd, data + at, size_t(n - at));
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    at += w > 0 ? w : 0;
  }
  // close stands first in the expression so that the descriptor is closed even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  if (!ok) fail("cannot write " + path.string());
}

}  // namespace

// Made in-process: the openssl command costs a process and its configuration per step, three
// steps for every stand-in that starts.
TestCa make_test_ca(const std::filesystem::path& dir, const std::string& san) {
  std::filesystem::create_directories(dir);
  TestCa ca{(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server.key").string()};
  Own<EVP_PKEY> ca_key = p256_key(), server_key = p256_key();
  Own<X509> root = certificate("norv-test-ca", ca_key.get(), nullptr, ca_key.get(),
                               {{NID_subject_key_identifier, "hash"},
                                {NID_authority_key_identifier, "keyid:always"},
                                {NID_basic_constraints, "critical,CA:TRUE"}});
  Own<X509> server = certificate("127.0.0.1", server_key.get(), root.get(), ca_key.get(),
                                 {{NID_subject_alt_name, san},
                                  {NID_basic_constraints, "CA:FALSE"},
                                  {NID_subject_key_identifier, "hash"},
                                  {NID_authority_key_identifier, "keyid,issuer"}});
  // The returned writers hold raw pointers and are used while the Own objects above are alive.
  // With no cipher given, the keys are written without a passphrase.
  auto key_pem = [](EVP_PKEY* k) {
    return [k](BIO* b) { return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr) == 1; };
  };
  auto cert_pem = [](X509* x) { return [x](BIO* b) { return PEM_write_bio_X509(b, x) == 1; }; };
  write_private(dir / "ca.key", key_pem(ca_key.get()));
  write_private(dir / "server.key", key_pem(server_key.get()));
  write_private(dir / "server.pem", cert_pem(server.get()));
  // Last: test_ca_in takes a folder with ca.pem as complete.
  write_private(dir / "ca.pem", cert_pem(root.get()));
  return ca;
}

TestCa test_ca_in(const std::filesystem::path& dir, const std::string& san) {
  // A kept authority is returned as it is: san has an effect only when the certificate is made.
  if (std::filesystem::exists(dir / "ca.pem"))
    return {(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server.key").string()};
  return make_test_ca(dir, san);
}

namespace {

// Takes one connection from handshake to the end of its script on the session's thread. An
// exception from the script stops here and becomes the server's error unless an earlier one is
// recorded.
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
      // The handler writes to done and result on this stack, so a handshake that ran out of time
      // is ended by closing its socket and settled before they go away.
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
  // release() takes the descriptor from the accept loop's io so that the session can assign it to
  // its own. The script is held by reference: it lives in Impl, whose threads are joined before it
  // is destroyed.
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

// The accept thread: picks the script for connection i, waits for a client and hands the socket
// over. With two scripts, i = 2 finds none and accepting ends.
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
    // Waits in slices of 50 ms so that a stop, a restart or the end of the lifetime is noticed
    // while no client connects.
    while (!(accepted = loop.run_until(done, Clock::now() + std::chrono::milliseconds(50)))) {
      if (Clock::now() >= s.end || s.stopping || s.pause_ms >= 0) break;
    }
    if (!accepted) {
      // The pending accept refers to sock, done and result, so it is cancelled and settled before
      // this turn's locals are destroyed.
      loop.settle(done, [&] { s.acceptor->cancel(); });
      if (s.pause_ms < 0 || Clock::now() >= s.end || s.stopping) break;
      // A restart: the listener goes away for a while, the store stays with the caller.
      error_code ignored;
      s.acceptor->close(ignored);
      // Reading the pause also resets it to -1, so one request closes the listener once.
      auto back = Clock::now() + std::chrono::milliseconds(s.pause_ms.exchange(-1));
      while (Clock::now() < back && Clock::now() < s.end && !s.stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      try {
        // Impl::listen binds the port stored by the first call, so clients can reconnect to the
        // same URL.
        s.listen();
      } catch (const std::exception& e) {
        std::lock_guard lock(s.m);
        if (s.error.empty()) s.error = std::string("cannot listen again: ") + e.what();
        break;
      }
      // Cancels the loop's increment, so a restart uses up no script. At i = 0 the unsigned value
      // wraps and the increment brings it back to 0.
      --i;
      continue;
    }
    if (result) break;
    ++connections;
    start_session(s, std::move(sock), *script);
  }
  // Set under the mutex so that wait() cannot miss the change between testing its condition and
  // going to sleep.
  std::unique_lock lock(s.m);
  s.finished = true;
  s.finished_cv.notify_all();
}

}  // namespace

Server::Server(Options options, std::vector<Script> scripts) : Server(std::move(options), std::move(scripts), {}, 0) {}

// With an empty list, script_for falls through to `every` from the first connection on.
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
  // The end is set before the Loop that is built with it. Listening happens here, not in the
  // thread, so the port is known and clients can connect once the constructor returns. The thread
  // starts last because run() reads these fields without a lock.
  impl_->end = Clock::now() + impl_->options.lifetime;
  impl_->accept_loop = std::make_unique<Loop>(impl_->end, impl_->stopping);
  impl_->listen();
  port_ = impl_->port;
  impl_->thread = std::thread([this] { run(*impl_, connections_); });
}

// The accept thread is joined first, so no session can be added afterwards. The session threads
// are then joined without the mutex, since each one takes it to count itself out.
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

// Both conditions are needed: running is also 0 between two connections, and accepting can be
// finished while sessions still run. It returns without a sign when the time runs out.
void Server::wait() {
  std::unique_lock lock(impl_->m);
  impl_->finished_cv.wait_until(lock, impl_->end + std::chrono::seconds(1),
                                [&] { return impl_->finished && impl_->running == 0; });
}

std::string Server::error() const {
  std::lock_guard lock(impl_->m);
  return impl_->error;
}

// Returns at once: sessions notice the new generation and the accept thread notices the pause. A
// negative pause becomes 0, because a value below 0 means that no restart is asked for.
void Server::restart(std::chrono::milliseconds pause) {
  ++impl_->generation;
  impl_->pause_ms = std::max<int64_t>(0, pause.count());
}

}  // namespace norv::fakes::sync
