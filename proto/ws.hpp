// One WebSocket link to the sync endpoint. The engine's thread talks to the link's socket task
// only through two queues: items to write (bounded, the link's only back-pressure) and what was
// received (unbounded). The task runs on the link's own runtime of one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "proto/blobhost.hpp"
#include "proto/buffer.hpp"
#include "proto/cas.hpp"
#include "proto/frames.hpp"
#include "proto/link_error.hpp"

namespace norv::proto::ws {

inline constexpr size_t kOutgoingCapacity = 64;
// No server message is larger than a sealed blob plus room for a long frame.
inline constexpr size_t kMaxMessage = 8u << 20;

struct InFrame {
  frames::ServerFrame frame;
};
struct InBlob {
  cas::Cid cid;
  // Dropping it as soon as it is used lets the link read a later blob into the same memory.
  buffer::Bytes bytes;
};
struct Idle {};
struct Closed {};
using Inbound = std::variant<InFrame, InBlob, Idle, Closed>;

struct ConnectOptions {
  // Asked at least every 200 ms while connecting; true gives up.
  std::function<bool()> stop;
  // Bound of the TLS and the opening handshakes together.
  std::chrono::milliseconds handshake_limit{30000};
};

// The parts of a ws:// or wss:// URL; LinkError (transport) "cannot connect: {}" otherwise.
struct Endpoint {
  bool tls = true;
  std::string host;  // without brackets
  uint16_t port = 443;
  std::string target = "/";  // path and query
  bool port_given = false;
  static Endpoint parse(const std::string& url);
};

bool is_loopback(const std::string& host);

class WsTransport {
 public:
  // LinkError (transport): "no trusted certificate authorities are available on this
  // machine", "cannot configure TLS: {}", "cannot start the sync runtime: {}", "cannot
  // connect: {}".
  static std::unique_ptr<WsTransport> connect(const std::string& url, const ConnectOptions& options = {});
  ~WsTransport();
  WsTransport(const WsTransport&) = delete;
  WsTransport& operator=(const WsTransport&) = delete;

  // LinkError (transport) once with the text of a read failure, then Closed.
  Inbound recv(std::chrono::milliseconds timeout);
  // LinkError (transport) "the socket task has stopped" once the task has ended.
  void send(const frames::ClientFrame& frame);
  void send_blob(const cas::Cid& cid, std::span<const uint8_t> bytes);
  // One PUT of `bytes` to a signed URL through the link's blob host client; its body is dropped.
  void put_url(const std::string& url, std::span<const uint8_t> bytes);
  bool closed() const { return closed_; }
  // Sends now waiting for room in the outgoing queue (for tests that wait for a full queue).
  size_t senders_waiting() const;
  // Items in the outgoing queue that the socket task has not taken yet (for the same tests).
  size_t queued() const;
  // The link's blob host client, built over the same TLS set-up; shared with fetch workers.
  const std::shared_ptr<blobhost::BlobPool>& pool() const { return pool_; }

  struct Impl;

 private:
  WsTransport(std::shared_ptr<Impl> impl, std::shared_ptr<blobhost::BlobPool> pool)
      : impl_(std::move(impl)), pool_(std::move(pool)) {}
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<blobhost::BlobPool> pool_;
  bool closed_ = false;
};

}  // namespace norv::proto::ws
