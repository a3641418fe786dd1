#include "proto/ws.hpp"

#include "core/crypto/secret.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "proto/link.hpp"
#include "proto/tls.hpp"
#include "proto/tls_stream.hpp"

namespace norv::proto::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

namespace {

// Blocks a link keeps for blobs: one being read, the ones queued and being opened.
constexpr size_t kKeptBlocks = 4;

[[noreturn]] void cannot_connect(const std::string& why) { throw LinkError::transport("cannot connect: " + why); }

struct Outgoing {
  enum class Kind { Text, Binary, Close } kind;
  std::string text;
  std::vector<uint8_t> bytes;
};

struct SocketEvent {
  enum class Kind { Frame, Blob, Closed, Failed } kind;
  frames::ServerFrame frame;
  cas::Cid cid;
  buffer::Bytes bytes;
  std::string text;
};

// The two queues between the engine's thread and the socket task.
struct Queues {
  std::mutex m;
  std::condition_variable out_space, in_ready;
  std::deque<Outgoing> out;
  std::deque<SocketEvent> in;
  bool ended = false;  // the socket task takes nothing more

  void push_event(SocketEvent e) {
    std::lock_guard lock(m);
    in.push_back(std::move(e));
    in_ready.notify_all();
  }
  // The last event and the end together, so no send can slip in after the engine saw the end.
  void end_with(SocketEvent e) {
    std::lock_guard lock(m);
    in.push_back(std::move(e));
    ended = true;
    out.clear();
    out_space.notify_all();
    in_ready.notify_all();
  }
};

std::string read_error_text(const error_code& ec) {
  if (ec == websocket::error::message_too_big) return "the server sent a message over " + std::to_string(kMaxMessage >> 20) + " MiB";
  return "IO error: " + ec.message();
}

template <class Stream>
struct Task : std::enable_shared_from_this<Task<Stream>> {
  template <class... A>
  explicit Task(std::shared_ptr<Queues> q, A&&... a) : ws(std::forward<A>(a)...), q(std::move(q)), close_timer(ws.get_executor()), flush_timer(ws.get_executor()) {}

  // The link never offers compression, so the stream is built without its code.
  websocket::stream<Stream, false> ws;
  std::shared_ptr<Queues> q;
  link::Reassembler reassembler;
  // The message being read, never zeroed. A large message of an announced blob is read straight
  // into a block of the largest blob's size that is handed on whole (no growth, no copy); the
  // engine drops it once opened and the block, already mapped, takes a later blob.
  std::shared_ptr<buffer::Pool> blocks = buffer::Pool::make(link::kMaxBlob, kKeptBlocks);
  buffer::Bytes msg;
  size_t used = 0;
  Outgoing current{};
  asio::steady_timer close_timer;
  asio::steady_timer flush_timer;
  std::chrono::steady_clock::time_point flush_by{};
  bool writing = false;
  bool closing = false;
  bool done = false;

  auto& socket() {
    auto& lowest = beast::get_lowest_layer(ws);
    if constexpr (requires { lowest.socket(); }) return lowest.socket();
    else return lowest;
  }

  void start() {
    read();
    drain();
  }

  // Reads a message in parts so that one over the bound fails the link before it is held whole.
  void read() {
    constexpr size_t first = 16u << 10;
    if (used == 0) {
      // A message's first read learns its head.
      msg.resize(std::max(first, msg.capacity()));
    } else if (used == msg.size()) {
      // After the head, the frame's remaining length is known: the wire's length, not the
      // announced size, and never past the bound.
      size_t end = std::min(used + ws.read_size_hint(first), kMaxMessage + 1);
      if (end > msg.capacity()) {
        if (reassembler.pending() && end > blocks->block() / 2 && end <= blocks->block()) {
          // Small blobs keep rooms of their own size: a backlog of them must not hold a block each.
          buffer::Bytes block = blocks->take();
          block.append({msg.data(), used});
          msg = std::move(block);
        } else {
          // Geometric for a message of many frames, so that its bytes are not copied per frame.
          msg.reserve(std::min(std::max(end, 2 * msg.capacity()), kMaxMessage + 1));
        }
      }
      msg.resize(std::max(end, msg.capacity()));
    }
    ws.async_read_some(asio::buffer(msg.data() + used, msg.size() - used), [self = this->shared_from_this()](error_code ec, size_t n) {
      if (self->done) return;
      self->used += n;
      if (!ec && self->used > kMaxMessage) {
        self->finish(SocketEvent{SocketEvent::Kind::Failed, {}, {}, {}, read_error_text(websocket::error::message_too_big)});
        return;
      }
      if (!ec && !self->ws.is_message_done()) return self->read();
      self->on_read(ec);
    });
  }

  void on_read(error_code ec) {
    if (done) return;
    if (ec) {
      bool orderly = ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
                     ec == asio::error::operation_aborted;
      if (orderly) finish(SocketEvent{SocketEvent::Kind::Closed, {}, {}, {}, {}});
      else finish(SocketEvent{SocketEvent::Kind::Failed, {}, {}, {}, read_error_text(ec)});
      return;
    }
    link::Fed fed;
    try {
      size_t n = std::exchange(used, 0);
      if (ws.got_text()) {
        // Decoded where it lies; a long text's room is not kept for the frames after it.
        auto release = [&] {
          if (msg.capacity() > (1u << 20)) msg = {};
        };
        try {
          fed = reassembler.feed_text(std::string_view(reinterpret_cast<const char*>(msg.data()), n));
        } catch (...) {
          release();
          throw;
        }
        release();
      } else {
        msg.resize(n);
        fed = reassembler.feed_binary(std::exchange(msg, {}));
      }
    } catch (const LinkError& e) {
      finish(SocketEvent{SocketEvent::Kind::Failed, {}, {}, {}, e.what()});
      return;
    }
    if (auto* f = std::get_if<frames::ServerFrame>(&fed)) {
      q->push_event(SocketEvent{SocketEvent::Kind::Frame, std::move(*f), {}, {}, {}});
    } else if (auto* b = std::get_if<link::BlobIn>(&fed)) {
      q->push_event(SocketEvent{SocketEvent::Kind::Blob, {}, b->cid, std::move(b->bytes), {}});
    }
    // Between two messages the queued writes get their turn.
    drain();
    read();
  }

  void drain() {
    if (done || writing || closing) return;
    {
      std::lock_guard lock(q->m);
      if (q->out.empty()) return;
      current = std::move(q->out.front());
      q->out.pop_front();
      q->out_space.notify_all();
    }
    if (current.kind == Outgoing::Kind::Close) {
      close_in_order();
      return;
    }
    writing = true;
    ws.text(current.kind == Outgoing::Kind::Text);
    auto done_writing = [self = this->shared_from_this()](error_code ec, size_t) {
      self->writing = false;
      // A text frame may have carried the token (hello): its text goes once written.
      if (self->current.kind == Outgoing::Kind::Text) crypto::wipe(self->current.text);
      if (self->done) return;
      if (ec) {
        self->finish(SocketEvent{SocketEvent::Kind::Closed, {}, {}, {}, {}});
        return;
      }
      self->drain();
    };
    if (current.kind == Outgoing::Kind::Text) ws.async_write(asio::buffer(current.text), done_writing);
    else ws.async_write(asio::buffer(current.bytes), done_writing);
  }

  // True while the TLS stream still holds written bytes that it sends on a later turn.
  bool unsent() {
    if constexpr (requires { ws.next_layer().gathered(); }) return ws.next_layer().gathered();
    else return false;
  }

  // A Close message is sent; the server's answer is given a second, not awaited by anyone. The
  // owner stops the task once the close has begun, so what the TLS stream still holds of the
  // last writes goes to the socket first (for a second at most).
  void close_in_order() {
    if (done) return;
    if (unsent()) {
      auto now = std::chrono::steady_clock::now();
      if (!closing) flush_by = now + std::chrono::seconds(1);
      closing = true;
      if (now < flush_by) {
        if constexpr (requires { ws.next_layer().flush_soon(); }) ws.next_layer().flush_soon();
        flush_timer.expires_after(std::chrono::milliseconds(1));
        flush_timer.async_wait([self = this->shared_from_this()](error_code) { self->close_in_order(); });
        return;
      }
    }
    done = true;
    q->end_with(SocketEvent{SocketEvent::Kind::Closed, {}, {}, {}, {}});
    auto self = this->shared_from_this();
    close_timer.expires_after(std::chrono::seconds(1));
    close_timer.async_wait([self](error_code) {
      error_code ignored;
      self->socket().close(ignored);
    });
    if (writing) return;  // a write in progress cannot be followed by a close frame
    ws.async_close(websocket::close_code::normal, [self](error_code) {
      self->close_timer.cancel();
      error_code ignored;
      self->socket().close(ignored);
    });
  }

  void finish(SocketEvent e) {
    if (done) return;
    done = true;
    q->end_with(std::move(e));
    error_code ignored;
    socket().close(ignored);
  }

  void abort() {
    done = true;
    error_code ignored;
    socket().close(ignored);
    close_timer.cancel();
    flush_timer.cancel();
  }
};

using PlainTask = Task<beast::tcp_stream>;
using TlsTask = Task<tls::Stream>;

std::string host_header(const Endpoint& e) {
  std::string h = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
  if (e.port_given) h += ":" + std::to_string(e.port);
  return h;
}

}  // namespace

struct WsTransport::Impl {
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::shared_ptr<asio::ssl::context> tls;
  std::shared_ptr<Queues> q = std::make_shared<Queues>();
  std::shared_ptr<PlainTask> plain;
  std::shared_ptr<TlsTask> secure;

  void kick() {
    asio::post(io, [this] {
      if (plain) plain->drain();
      if (secure) secure->drain();
    });
  }

  void enqueue(Outgoing item) {
    {
      std::unique_lock lock(q->m);
      q->out_space.wait(lock, [&] { return q->ended || q->out.size() < kOutgoingCapacity; });
      if (q->ended) throw LinkError::transport("the socket task has stopped");
      q->out.push_back(std::move(item));
    }
    kick();
  }

  ~Impl() {
    if (thread.joinable()) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      {
        std::unique_lock lock(q->m);
        if (q->out_space.wait_until(lock, deadline, [&] { return q->ended || q->out.size() < kOutgoingCapacity; }) &&
            !q->ended)
          q->out.push_back(Outgoing{Outgoing::Kind::Close, {}, {}});
      }
      kick();
      {
        std::unique_lock lock(q->m);
        q->out_space.wait_until(lock, deadline, [&] { return q->ended; });
      }
      asio::post(io, [this] {
        if (plain) plain->abort();
        if (secure) secure->abort();
      });
      work.reset();
      // Give the abort a moment to run, then stop whatever is left.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      io.stop();
      thread.join();
    }
    plain.reset();
    secure.reset();
  }
};

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  boost::system::error_code ec;
  auto a = asio::ip::make_address_v4(host, ec);
  return !ec && (a.to_uint() >> 24) == 127;
}

Endpoint Endpoint::parse(const std::string& url) {
  Endpoint e;
  std::string rest;
  if (url.rfind("wss://", 0) == 0) {
    rest = url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    e.tls = false;
    e.port = 80;
    rest = url.substr(5);
  } else {
    cannot_connect("the sync endpoint must be a ws:// or wss:// URL");
  }
  size_t slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) e.target = rest[slash] == '?' ? "/" + rest.substr(slash) : rest.substr(slash);
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) cannot_connect("the sync endpoint has an unreadable host");
    e.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') cannot_connect("the sync endpoint has an unreadable host");
      port = authority.substr(close + 2);
      e.port_given = true;
    }
  } else {
    size_t colon = authority.rfind(':');
    e.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port = authority.substr(colon + 1);
      e.port_given = true;
    }
  }
  if (e.port_given) {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) > 65535)
      cannot_connect("the sync endpoint has an unreadable port");
    e.port = uint16_t(std::stoul(port));
  }
  if (e.host.empty()) cannot_connect("the sync endpoint has no host");
  return e;
}

namespace {

// Resolves, connects, runs the handshakes within the bound and starts the task; `done` gets
// the failure text or nothing.
template <class T>
void open(std::shared_ptr<T> task, const Endpoint& ep, std::chrono::milliseconds limit,
          std::shared_ptr<std::promise<std::string>> done, std::shared_ptr<tcp::resolver> resolver,
          std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<bool> timed_out) {
  resolver->async_resolve(ep.host, std::to_string(ep.port), [=](error_code ec, tcp::resolver::results_type results) {
    if (ec) return done->set_value("cannot resolve " + ep.host + ": " + ec.message());
    auto connected = [=](error_code ec, const tcp::endpoint&) {
      if (ec) return done->set_value("IO error: " + ec.message());
      timer->expires_after(limit);
      timer->async_wait([=](error_code ec) {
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
          task->start();
          done->set_value("");
        });
      };
      if constexpr (std::is_same_v<T, TlsTask>) {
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
    if constexpr (std::is_same_v<T, TlsTask>) asio::async_connect(task->socket(), results, connected);
    else beast::get_lowest_layer(task->ws).async_connect(results, connected);
  });
}

}  // namespace

std::unique_ptr<WsTransport> WsTransport::connect(const std::string& url, const ConnectOptions& options) {
  Endpoint ep = Endpoint::parse(url);
  // The token travels in the first frame: over plain ws only a loopback peer may read it.
  if (!ep.tls && !is_loopback(ep.host)) cannot_connect("plain ws:// would send the token in clear; use wss://");
  auto impl = std::make_shared<Impl>();
  impl->tls = tls::client_context();
  auto done = std::make_shared<std::promise<std::string>>();
  auto result = done->get_future();
  auto resolver = std::make_shared<tcp::resolver>(impl->io);
  auto timer = std::make_shared<asio::steady_timer>(impl->io);
  auto timed_out = std::make_shared<bool>(false);
  if (ep.tls) {
    impl->secure = std::make_shared<TlsTask>(impl->q, impl->io, *impl->tls);
    open(impl->secure, ep, options.handshake_limit, done, resolver, timer, timed_out);
  } else {
    impl->plain = std::make_shared<PlainTask>(impl->q, impl->io);
    open(impl->plain, ep, options.handshake_limit, done, resolver, timer, timed_out);
  }
  impl->work.emplace(impl->io.get_executor());
  try {
    impl->thread = std::thread([io = &impl->io] { io->run(); });
  } catch (const std::system_error& e) {
    throw LinkError::transport(std::string("cannot start the sync runtime: ") + e.what());
  }
  bool stopped = false;
  while (result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (!stopped && options.stop && options.stop()) {
      stopped = true;
      asio::post(impl->io, [impl = impl.get(), resolver, timer] {
        resolver->cancel();
        timer->cancel();
        if (impl->plain) impl->plain->abort();
        if (impl->secure) impl->secure->abort();
      });
    }
  }
  std::string failure = result.get();
  if (stopped) cannot_connect("stopped while connecting");
  if (!failure.empty()) cannot_connect(failure);
  auto pool = std::make_shared<blobhost::BlobPool>(impl->tls);
  return std::unique_ptr<WsTransport>(new WsTransport(std::move(impl), std::move(pool)));
}

WsTransport::~WsTransport() = default;

Inbound WsTransport::recv(std::chrono::milliseconds timeout) {
  if (closed_) return Closed{};
  Queues& q = *impl_->q;
  std::unique_lock lock(q.m);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!q.in_ready.wait_until(lock, deadline, [&] { return !q.in.empty() || q.ended; })) return Idle{};
  if (q.in.empty()) {
    closed_ = true;
    return Closed{};
  }
  SocketEvent e = std::move(q.in.front());
  q.in.pop_front();
  switch (e.kind) {
    case SocketEvent::Kind::Frame: return InFrame{std::move(e.frame)};
    case SocketEvent::Kind::Blob: return InBlob{e.cid, std::move(e.bytes)};
    case SocketEvent::Kind::Closed: closed_ = true; return Closed{};
    case SocketEvent::Kind::Failed: closed_ = true; throw LinkError::transport(e.text);
  }
  return Closed{};
}

void WsTransport::put_url(const std::string& url, std::span<const uint8_t> bytes) { pool_->put(url, bytes); }

void WsTransport::send(const frames::ClientFrame& frame) {
  impl_->enqueue(Outgoing{Outgoing::Kind::Text, frame.to_json(), {}});
}

void WsTransport::send_blob(const cas::Cid& cid, std::span<const uint8_t> bytes) {
  send(frames::ClientFrame{frames::client::Blob{cid, bytes.size(), 1}});
  impl_->enqueue(Outgoing{Outgoing::Kind::Binary, {}, std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

}  // namespace norv::proto::ws
