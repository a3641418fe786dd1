#include "tests/fakes/sync/blobhost.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <mutex>
#include <thread>

namespace norv::fakes::sync {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

struct BlobHost::Impl {
  asio::io_context io{1};
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  Responder responder;
  Clock::time_point end;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> connections{0};
  mutable std::mutex m;
  std::vector<Request> log;
  std::thread thread;

  // Runs the io until `done`, the end of the lifetime or a stop; false when not done.
  bool run_until(const bool& done) {
    while (!done) {
      if (Clock::now() >= end || stopping) return false;
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  template <class Close>
  void settle(const bool& done, Close close) {
    if (done) return;
    close();
    while (!done) {
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
  }

  void serve(tcp::socket sock, size_t index) {
    asio::ssl::stream<tcp::socket> s(std::move(sock), ssl);
    auto abort = [&] {
      error_code ignored;
      s.next_layer().close(ignored);
    };
    bool done = false;
    error_code result;
    s.async_handshake(asio::ssl::stream_base::server, [&](error_code ec) {
      result = ec;
      done = true;
    });
    if (!run_until(done)) return settle(done, abort);
    if (result) return;
    std::string buf;
    for (;;) {
      done = false;
      asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n", [&](error_code ec, size_t) {
        result = ec;
        done = true;
      });
      if (!run_until(done)) return settle(done, abort);
      if (result) return;
      size_t head_end = buf.find("\r\n\r\n") + 4;
      Request req{index, buf.substr(0, head_end), {}};
      buf.erase(0, head_end);
      size_t length = 0;
      std::string lower = req.head;
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) length = std::stoul(lower.substr(at + 17));
      if (buf.size() < length) {
        done = false;
        asio::async_read(s, asio::dynamic_buffer(buf), asio::transfer_exactly(length - buf.size()),
                         [&](error_code ec, size_t) {
                           result = ec;
                           done = true;
                         });
        if (!run_until(done)) return settle(done, abort);
        if (result) return;
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);
      {
        std::lock_guard lock(m);
        log.push_back(req);
      }
      Reply reply = responder(req);
      done = false;
      asio::async_write(s, asio::buffer(reply.raw), [&](error_code ec, size_t) {
        result = ec;
        done = true;
      });
      if (!run_until(done)) return settle(done, abort);
      if (result || reply.close_after) {
        done = false;
        s.async_shutdown([&](error_code) { done = true; });
        run_until(done);
        settle(done, abort);
        return abort();
      }
    }
  }

  void run() {
    while (Clock::now() < end && !stopping) {
      bool done = false;
      error_code result;
      tcp::socket sock(io);
      acceptor.async_accept(sock, [&](error_code ec) {
        result = ec;
        done = true;
      });
      if (!run_until(done)) {
        settle(done, [&] { acceptor.cancel(); });
        return;
      }
      if (result) return;
      serve(std::move(sock), connections++);
    }
  }
};

BlobHost::BlobHost(const std::string& cert_pem, const std::string& key_pem, Responder responder,
                   std::chrono::milliseconds lifetime)
    : impl_(std::make_unique<Impl>()) {
  impl_->responder = std::move(responder);
  impl_->ssl.use_certificate_chain_file(cert_pem);
  impl_->ssl.use_private_key_file(key_pem, asio::ssl::context::pem);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->end = Clock::now() + lifetime;
  impl_->thread = std::thread([this] { impl_->run(); });
}

BlobHost::~BlobHost() {
  impl_->stopping = true;
  impl_->thread.join();
}

uint16_t BlobHost::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string BlobHost::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<BlobHost::Request> BlobHost::log() const {
  std::lock_guard lock(impl_->m);
  return impl_->log;
}

size_t BlobHost::connections() const { return impl_->connections; }

}  // namespace norv::fakes::sync
