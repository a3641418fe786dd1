// A stand-in blob host for tests: HTTPS on 127.0.0.1 only, answering each request with the raw
// bytes a responder gives, so framing cases (length, chunked, close-delimited, interim answers,
// redirects, idle closes, dripping replies) are written out exactly. Each connection has a
// thread of its own. Bounded, and it ends by itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norv::fakes::sync {

class BlobHost {
 public:
  struct Request {
    size_t connection = 0;  // counted from 0 in accept order
    std::string head;       // request line and headers, as sent
    std::string body;
  };
  struct Reply {
    std::string raw;           // written as it stands
    bool close_after = false;  // the host closes the connection after writing
    // Written `drip_bytes` at a time with a pause between (0: at once).
    size_t drip_bytes = 0;
    std::chrono::milliseconds drip_pause{0};
    // A kept connection that brings no new request within this time is closed (0: kept).
    std::chrono::milliseconds idle_close{0};
  };
  using Responder = std::function<Reply(const Request&)>;

  BlobHost(const std::string& cert_pem, const std::string& key_pem, Responder responder,
           std::chrono::milliseconds lifetime = std::chrono::milliseconds(20000));
  ~BlobHost();
  uint16_t port() const;
  std::string url(const std::string& path) const;
  std::vector<Request> log() const;
  size_t connections() const;
  // Connections this host has finished with (it or the peer closed them).
  size_t closed() const;
  // Waits until the connection numbered `connection` (as in Request) is closed; false at the
  // bound.
  bool wait_closed(size_t connection, std::chrono::milliseconds limit) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace norv::fakes::sync
