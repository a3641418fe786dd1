// The link's socket task, shared by the link's sources: the queues between the engine's thread and
// the task, and the task over either stream. Each part of the task is compiled in a source of its
// own (read.cpp: reading; write.cpp: writing and closing; open_tls.cpp and
// open_plain.cpp: connecting and the handshakes), because each instantiates much of the
// network library for both streams; ws.cpp holds the link's owner and sees only what is declared
// here.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/ip/basic_resolver.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proto/buffer.hpp"
#include "proto/link.hpp"
#include "proto/tls_stream.hpp"
#include "proto/ws.hpp"

namespace norv::proto::ws::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;

// Everything of a link runs on its own loop, so its sockets, timers and resolver name that loop's
// executor: the type-erased default adds its own layers of code to every operation.
using Executor = asio::io_context::executor_type;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Executor>;
using Resolver = asio::ip::basic_resolver<tcp, Executor>;

// Blocks a link keeps for blobs: one being read, the ones queued and being opened.
inline constexpr size_t kKeptBlocks = 4;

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
  size_t senders_waiting = 0;  // sends waiting for room in `out`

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

template <class Stream>
struct Task : std::enable_shared_from_this<Task<Stream>> {
  template <class... A>
  explicit Task(std::shared_ptr<Queues> q, A&&... a)
      : ws(std::forward<A>(a)...), q(std::move(q)), close_timer(ws.get_executor()), flush_timer(ws.get_executor()) {}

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
  Timer close_timer;
  Timer flush_timer;
  std::chrono::steady_clock::time_point flush_by{};
  bool writing = false;
  bool closing = false;
  bool done = false;

  auto& socket() {
    auto& lowest = beast::get_lowest_layer(ws);
    if constexpr (requires { lowest.socket(); }) return lowest.socket();
    else return lowest;
  }

  // write.cpp
  void start();
  void drain();
  void close_in_order();
  void finish(SocketEvent e);
  void abort();
  // read.cpp
  void read();
  void on_read(error_code ec);

  // True while the TLS stream still holds written bytes that it sends on a later turn.
  bool unsent() {
    if constexpr (requires { ws.next_layer().gathered(); }) return ws.next_layer().gathered();
    else return false;
  }
};

using PlainTask = Task<beast::basic_stream<tcp, Executor>>;
using TlsTask = Task<tls::LoopStream>;

// What one connect shares with the steps that open its link: `done` gets the failure text or
// nothing; the resolver and timer are cancelled by the owner when it stops waiting.
struct Opening {
  Endpoint ep;
  std::chrono::milliseconds limit{};
  std::shared_ptr<std::promise<std::string>> done;
  std::shared_ptr<Resolver> resolver;
  std::shared_ptr<Timer> timer;
  std::shared_ptr<bool> timed_out;
};

// A task over its stream that resolves, connects, runs the handshakes within the bound and
// starts (open_tls.cpp, open_plain.cpp).
std::shared_ptr<TlsTask> open_tls(std::shared_ptr<Queues> q, asio::io_context& io, asio::ssl::context& ctx,
                                  const Opening& o);
std::shared_ptr<PlainTask> open_plain(std::shared_ptr<Queues> q, asio::io_context& io, const Opening& o);

}  // namespace norv::proto::ws::detail
