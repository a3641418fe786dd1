// One WebSocket link to the sync endpoint and the queues its socket task is reached through.
#include "proto/ws.hpp"

#include <boost/asio/post.hpp>

#include <optional>
#include <thread>

#include "proto/tls.hpp"
#include "proto/ws/task.hpp"

namespace norv::proto::ws {

using namespace detail;

namespace {
// Parse errors, the plain-ws refusal and failures reported by the opening steps leave through
// here, so they share one prefix.
[[noreturn]] void cannot_connect(const std::string& why) { throw LinkError::transport("cannot connect: " + why); }
}  // namespace

// Owns the loop, its one thread and whichever task connect() built: plain or secure, not both. io
// is declared first so that it is destroyed last, because the tasks' sockets and timers are bound
// to it.
struct WsTransport::Impl {
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::shared_ptr<asio::ssl::context> tls;
  std::shared_ptr<Queues> q = std::make_shared<Queues>();
  std::shared_ptr<PlainTask> plain;
  std::shared_ptr<TlsTask> secure;
  // Whether the handshake completed: only an open link has a close to send and wait for. A
  // connect that failed or was stopped would otherwise wait out the whole close limit.
  bool opened = false;

  // The task's stream and flags have no lock, so they are touched on the loop's thread by posting
  // there. A kick during a write is harmless: drain() returns at once and the write's completion
  // drains again.
  void kick() {
    asio::post(io, [this] {
      if (plain) plain->drain();
      if (secure) secure->drain();
    });
  }

  // Blocks the caller while the queue is full: with 64 items waiting, the next send sleeps until
  // drain() takes one or the task ends.
  void enqueue(Outgoing item) {
    {
      std::unique_lock lock(q->m);
      ++q->senders_waiting;
      q->out_space.wait(lock, [&] { return q->ended || q->out.size() < kOutgoingCapacity; });
      --q->senders_waiting;
      // The end must be tested after the wait, since end_with() empties the queue and so also
      // makes room; an item pushed then would not be written.
      if (q->ended) throw LinkError::transport("the socket task has stopped");
      q->out.push_back(std::move(item));
    }
    kick();
  }

  // Closes in two phases: an open link first gets a bounded chance to send its Close, then the
  // task is aborted whatever the outcome. An Impl whose thread did not start skips both.
  ~Impl() {
    if (thread.joinable()) {
      if (opened) {
        // One deadline serves both waits below, so a full queue and a slow close together cost two
        // seconds, not four.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        {
          std::unique_lock lock(q->m);
          if (q->out_space.wait_until(lock, deadline, [&] { return q->ended || q->out.size() < kOutgoingCapacity; }) &&
              !q->ended)
            q->out.push_back(Outgoing{Outgoing::Kind::Close, {}, {}});
        }
        kick();
        std::unique_lock lock(q->m);
        // The Close item waits behind earlier items, so these are written first. `ended` is set
        // when the close begins, so this does not wait for the server's answer.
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
      // The join must come before the tasks are released below, so that no handler is still
      // running on them.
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
    // The length test runs before std::stoul, so the number has at most five digits and cannot
    // overflow; 70000 is then refused by the range test. A colon with nothing after it is refused
    // too.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) > 65535)
      cannot_connect("the sync endpoint has an unreadable port");
    e.port = uint16_t(std::stoul(port));
  }
  if (e.host.empty()) cannot_connect("the sync endpoint has no host");
  return e;
}

// Blocks until the opening steps on the loop's thread fulfil the promise: an empty string means
// the link is open, other text is the failure. A throw after Impl exists releases it, and its
// destructor stops the thread.
std::unique_ptr<WsTransport> WsTransport::connect(const std::string& url, const ConnectOptions& options) {
  Endpoint ep = Endpoint::parse(url);
  // The token travels in the first frame: over plain ws only a loopback peer may read it.
  if (!ep.tls && !is_loopback(ep.host)) cannot_connect("plain ws:// would send the token in clear; use wss://");
  auto impl = std::make_shared<Impl>();
  impl->tls = tls::client_context();
  auto done = std::make_shared<std::promise<std::string>>();
  auto result = done->get_future();
  auto resolver = std::make_shared<Resolver>(impl->io);
  auto timer = std::make_shared<Timer>(impl->io);
  Opening opening{ep, options.handshake_limit, done, resolver, timer, std::make_shared<bool>(false)};
  // The task is stored before the thread starts, so no handler can run while these pointers are
  // being set.
  if (ep.tls) impl->secure = open_tls(impl->q, impl->io, *impl->tls, opening);
  else impl->plain = open_plain(impl->q, impl->io, opening);
  impl->work.emplace(impl->io.get_executor());
  try {
    // The thread gets a bare pointer to the loop; a shared pointer to Impl would keep it alive and
    // its destructor, which does the join, would not run.
    impl->thread = std::thread([io = &impl->io] { io->run(); });
  } catch (const std::system_error& e) {
    throw LinkError::transport(std::string("cannot start the sync runtime: ") + e.what());
  }
  bool stopped = false;
  // After a stop the loop keeps waiting: the cancelled step still has to report through the
  // promise. `stopped` keeps the abort from being posted twice.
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
  // Tested first, so a stop wins over the cancelled step's error text and over a handshake that
  // finished meanwhile.
  if (stopped) cannot_connect("stopped while connecting");
  if (!failure.empty()) cannot_connect(failure);
  impl->opened = true;
  auto pool = std::make_shared<blobhost::BlobPool>(impl->tls);
  return std::unique_ptr<WsTransport>(new WsTransport(std::move(impl), std::move(pool)));
}

WsTransport::~WsTransport() = default;

size_t WsTransport::senders_waiting() const {
  std::lock_guard lock(impl_->q->m);
  return impl_->q->senders_waiting;
}

size_t WsTransport::queued() const {
  std::lock_guard lock(impl_->q->m);
  return impl_->q->out.size();
}

// Events queued before the end are still delivered one per call, because end_with() puts the final
// event behind them. After that event, closed_ answers without touching the queue.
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

// The announcing frame must go into the queue just ahead of its bytes. A blob thus takes two slots
// and may block twice; the bytes are copied, so the caller's buffer is free on return.
void WsTransport::send_blob(const cas::Cid& cid, std::span<const uint8_t> bytes) {
  send(frames::ClientFrame{frames::client::Blob{cid, bytes.size(), 1}});
  impl_->enqueue(Outgoing{Outgoing::Kind::Binary, {}, std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

}  // namespace norv::proto::ws
