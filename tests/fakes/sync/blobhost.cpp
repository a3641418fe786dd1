// The stand-in blob host: HTTPS on loopback answering with the bytes a responder gives.
#include "tests/fakes/sync/blobhost.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "tests/fakes/sync/loop.hpp"

namespace norv::fakes::sync {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Serves scripted HTTPS replies on a loopback port and records what each client sent. The accept
// thread in run takes connections one after another, numbers them, and hands each to a thread with
// a Loop of its own, where serve does the TLS handshake and then repeats read, log, responder,
// write. The mutex m guards log and closed, and run holds it while adding to threads. The end time
// and the stopping flag are shared by the Loops, so the destructor can set the flag and then join
// the threads.
struct BlobHost::Impl {
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  std::unique_ptr<Loop> accept_loop;
  std::unique_ptr<tcp::acceptor> acceptor;
  Responder responder;
  Clock::time_point end;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> connections{0};
  uint16_t port = 0;
  mutable std::mutex m;
  mutable std::condition_variable closed_cv;
  std::set<size_t> closed;  // connection numbers, under m
  std::vector<Request> log;
  std::vector<std::thread> threads;
  std::thread thread;

  // The completion handlers capture done, result and buf by reference. A wait that ends before its
  // handler has run therefore leaves through settle with abort, which closes the socket so the
  // pending operation can finish while those locals still exist.
  void serve(Loop& loop, tcp::socket sock, size_t index) {
    asio::ssl::stream<tcp::socket> s(std::move(sock), ssl);
    auto abort = [&] {
      error_code ignored;
      s.next_layer().close(ignored);
    };
    auto forever = Clock::time_point::max();
    bool done = false;
    error_code result;
    s.async_handshake(asio::ssl::stream_base::server, [&](error_code ec) {
      result = ec;
      done = true;
    });
    if (!loop.run_until(done, forever)) return loop.settle(done, abort);
    if (result) return;
    std::string buf;
    std::chrono::milliseconds idle{0};
    for (;;) {
      done = false;
      asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n", [&](error_code ec, size_t) {
        result = ec;
        done = true;
      });
      // On the first pass idle is 0, so there is no idle bound. Later passes use the idle_close of
      // the previous reply, counted from here until a whole request head has arrived.
      if (!loop.run_until(done, idle.count() ? Clock::now() + idle : forever)) return loop.settle(done, abort);
      if (result) return;
      size_t head_end = buf.find("\r\n\r\n") + 4;
      Request req{index, buf.substr(0, head_end), {}};
      // async_read_until may read past the blank line, so what stays in buf is the start of the
      // body or of the next request. With a length of 10 and 4 bytes left over, the read below
      // asks for exactly 6 more.
      buf.erase(0, head_end);
      size_t length = 0;
      std::string lower = req.head;
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      // The searched text is 17 characters long including its line break, so the number starts at
      // + 17. stoul skips the space before it. Without this header the length stays 0 and the body
      // is empty.
      if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) length = std::stoul(lower.substr(at + 17));
      if (buf.size() < length) {
        done = false;
        asio::async_read(s, asio::dynamic_buffer(buf), asio::transfer_exactly(length - buf.size()),
                         [&](error_code ec, size_t) {
                           result = ec;
                           done = true;
                         });
        if (!loop.run_until(done, forever)) return loop.settle(done, abort);
        if (result) return;
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);
      {
        // The request is logged before the responder runs, so it is already in log() when its
        // reply goes out. The lock ends first because the responder takes locks of its own.
        std::lock_guard lock(m);
        log.push_back(req);
      }
      Reply reply = responder(req);
      idle = reply.idle_close;
      // A raw reply of 600 bytes with drip_bytes 256 goes out as 256, 256 and 88, with the pause
      // before the second and third part. An empty reply makes step 0; the loop then does one
      // empty write and leaves by the break.
      size_t step = reply.drip_bytes ? reply.drip_bytes : reply.raw.size();
      for (size_t at = 0; at < reply.raw.size() || (at == 0 && reply.raw.empty()); at += step) {
        if (at > 0 && reply.drip_pause.count() > 0) {
          // Nothing sets this flag, so run_until serves as the pause, and end and stopping are
          // checked afterwards.
          bool never = false;
          loop.run_until(never, Clock::now() + reply.drip_pause);
          if (Clock::now() >= end || stopping) return abort();
        }
        done = false;
        asio::async_write(s, asio::buffer(reply.raw.data() + at, std::min(step, reply.raw.size() - at)),
                          [&](error_code ec, size_t) {
                            result = ec;
                            done = true;
                          });
        if (!loop.run_until(done, forever)) return loop.settle(done, abort);
        if (result || reply.raw.empty()) break;
      }
      if (result || reply.close_after) {
        done = false;
        s.async_shutdown([&](error_code) { done = true; });
        loop.run_until(done, Clock::now() + std::chrono::seconds(1));
        loop.settle(done, abort);
        return abort();
      }
    }
  }

  void run() {
    Loop& loop = *accept_loop;
    while (Clock::now() < end && !stopping) {
      bool done = false;
      error_code result;
      tcp::socket sock(loop.io);
      acceptor->async_accept(sock, [&](error_code ec) {
        result = ec;
        done = true;
      });
      if (!loop.run_until(done, end)) {
        loop.settle(done, [&] { acceptor->cancel(); });
        return;
      }
      if (result) return;
      size_t index = connections++;
      std::lock_guard lock(m);
      // The accepted socket belongs to the accept loop's io context. Only its descriptor is passed
      // on, and the new thread attaches it to its own Loop.
      threads.emplace_back([this, fd = sock.release(), index] {
        Loop own(end, stopping);
        tcp::socket sock(own.io);
        error_code ec;
        sock.assign(tcp::v4(), fd, ec);
        if (!ec) serve(own, std::move(sock), index);
        // The socket is closed when serve returns, so a waiter never sees it counted early.
        std::lock_guard lock(m);
        closed.insert(index);
        closed_cv.notify_all();
      });
    }
  }
};

BlobHost::BlobHost(const std::string& cert_pem, const std::string& key_pem, Responder responder,
                   std::chrono::milliseconds lifetime)
    : impl_(std::make_unique<Impl>()) {
  impl_->responder = std::move(responder);
  impl_->ssl.use_certificate_chain_file(cert_pem);
  impl_->ssl.use_private_key_file(key_pem, asio::ssl::context::pem);
  impl_->end = Clock::now() + lifetime;
  impl_->accept_loop = std::make_unique<Loop>(impl_->end, impl_->stopping);
  impl_->acceptor = std::make_unique<tcp::acceptor>(impl_->accept_loop->io);
  // Loopback only: nothing else is ever a target of these tests.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor->open(ep.protocol());
  impl_->acceptor->bind(ep);
  impl_->acceptor->listen();
  // Binding to port 0 lets the system choose, so the number is read back here, before the thread
  // starts and a caller can ask for a URL.
  impl_->port = impl_->acceptor->local_endpoint().port();
  impl_->thread = std::thread([this] { impl_->run(); });
}

BlobHost::~BlobHost() {
  impl_->stopping = true;
  // The accept thread is joined first, since it is the one that adds to threads; after that the
  // vector can be walked without the lock.
  impl_->thread.join();
  for (auto& t : impl_->threads) t.join();
}

uint16_t BlobHost::port() const { return impl_->port; }

std::string BlobHost::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<BlobHost::Request> BlobHost::log() const {
  std::lock_guard lock(impl_->m);
  return impl_->log;
}

size_t BlobHost::connections() const { return impl_->connections; }

size_t BlobHost::closed() const {
  std::lock_guard lock(impl_->m);
  return impl_->closed.size();
}

bool BlobHost::wait_closed(size_t connection, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->m);
  // The condition is tested before waiting, so a connection that has already closed gives true at
  // once. A number not yet accepted waits up to the limit.
  return impl_->closed_cv.wait_for(lock, limit, [&] { return impl_->closed.count(connection) > 0; });
}

}  // namespace norv::fakes::sync
