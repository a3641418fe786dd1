// A stand-in sync endpoint for tests: a WebSocket server (wss or ws) on 127.0.0.1 only, with a
// port the system picks. Each accepted connection runs the next script on a thread of its own;
// every wait is bounded, and the server ends by itself when its lifetime is over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace norv::fakes::sync {

// A throwaway authority and a server certificate signed by it for the names in `san` (an
// openssl subjectAltName list), written to `dir` with every file 0600.
struct TestCa {
  std::string ca_pem, cert_pem, key_pem;
};
TestCa make_test_ca(const std::filesystem::path& dir, const std::string& san = "IP:127.0.0.1");
// The authority kept in `dir` (ca.pem, server.pem, server.key), made there when ca.pem is missing.
TestCa test_ca_in(const std::filesystem::path& dir, const std::string& san = "IP:127.0.0.1");

struct Message {
  enum class Kind { Text, Binary, Closed, Timeout };
  Kind kind = Kind::Timeout;
  std::string data;
};

// One accepted WebSocket connection, used only from the server's thread.
class Session {
 public:
  virtual ~Session() = default;
  virtual Message read(std::chrono::milliseconds limit) = 0;
  virtual void send_text(const std::string& text) = 0;
  virtual void send_binary(const std::string& bytes) = 0;
  virtual void ping(const std::string& payload) = 0;
  // One text message of `bytes` spaces written in 64 KiB frames, so the server never holds it
  // whole; stops early when the peer goes away.
  virtual void send_long_text(size_t bytes) = 0;
  // The start of a binary message that never ends: a frame without its final flag.
  virtual void send_binary_start(const std::string& bytes) = 0;
  // Over TLS, the messages sent between hold() and release() are sealed and kept (up to `most`
  // bytes) and leave together at release(): a sender whose records are all ready before the
  // first one leaves. Over plain TCP they leave as they are sent.
  virtual void hold(size_t most) = 0;
  virtual void release() = 0;
  virtual void close() = 0;
  // Ends the connection without a Close message.
  virtual void drop() = 0;
  // Payloads of the pongs seen by reads so far.
  std::vector<std::string> pongs;
  // True once the server restarted after this session began: it ends without a Close.
  bool restarted() const { return generation_ && *generation_ != born_; }
  void watch(const std::atomic<uint64_t>& generation) {
    generation_ = &generation;
    born_ = generation;
  }

 private:
  const std::atomic<uint64_t>* generation_ = nullptr;
  uint64_t born_ = 0;
};

class Server {
 public:
  enum class Mode { WebSocket, Silent };  // Silent accepts TCP and never answers
  struct Options {
    bool tls = true;
    std::string cert_pem, key_pem;
    Mode mode = Mode::WebSocket;
    std::string path;  // the one path upgraded (query aside); others get 404 (empty: any)
    std::chrono::milliseconds lifetime{20000};
  };
  using Script = std::function<void(Session&)>;

  // The i-th connection runs scripts[i]; later ones are not accepted.
  Server(Options options, std::vector<Script> scripts);
  // Every connection runs `every`, up to `max_connections`.
  Server(Options options, Script every, size_t max_connections);
  ~Server();
  Server(const Server&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& target = "/v1/sync") const;

  struct Handshake {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  std::vector<Handshake> handshakes() const;
  size_t connections() const { return connections_; }
  // Waits (bounded by the lifetime) until every script has run.
  void wait();
  // The first failure a script raised, or empty.
  std::string error() const;
  // Drops every connection (no Close message) and stops listening for `pause`; then the same
  // port is listened on again. What the scripts keep outside survives.
  void restart(std::chrono::milliseconds pause);

  struct Impl;

 private:
  Server(Options options, std::vector<Script> scripts, Script every, size_t max_connections);
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::atomic<size_t> connections_{0};
  bool tls_ = true;
};

}  // namespace norv::fakes::sync
