// The blob host client: HTTP/1.1 over TLS for the signed URLs the sync server hands out. It
// writes its own requests, reads its own responses, keeps up to 8 connections alive, refuses
// anything but https without userinfo, and never follows a redirect.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "proto/link_error.hpp"

// Only a pointer to the TLS settings is kept here, so that the users of the pool need not parse
// the network library.
namespace boost::asio::ssl {
class context;
}

namespace norv::proto::blobhost {

inline constexpr size_t kMaxIdle = 8;

// LinkError (protocol) "a signed blob URL must be https" or "... must not carry userinfo".
void validate_signed_url(const std::string& url);

struct BlobTarget {
  std::string host;         // without brackets
  std::string host_header;  // as the Host value: the authority's host, and ":port" when given
  uint16_t port = 443;
  std::string path = "/";
  // After validation; LinkError (protocol) for an unreadable port or no host.
  static BlobTarget parse(const std::string& url);
};

struct Timeouts {
  std::chrono::milliseconds connect{15000};  // per address
  std::chrono::milliseconds io{60000};       // per read or write
};

class UrlFetch {
 public:
  virtual ~UrlFetch() = default;
  virtual std::vector<uint8_t> get(const std::string& url) = 0;
  virtual void put(const std::string& url, std::span<const uint8_t> bytes) = 0;
};

class BlobConn;

class BlobPool : public UrlFetch {
 public:
  explicit BlobPool(std::shared_ptr<boost::asio::ssl::context> tls, Timeouts t = {});
  ~BlobPool() override;
  std::vector<uint8_t> get(const std::string& url) override;
  void put(const std::string& url, std::span<const uint8_t> bytes) override;
  // The body of a 2xx answer; LinkError otherwise.
  std::vector<uint8_t> request(const std::string& method, const std::string& url,
                               std::optional<std::span<const uint8_t>> body);
  size_t idle_count() const;

 private:
  std::unique_ptr<BlobConn> connect(const BlobTarget& t);
  std::shared_ptr<boost::asio::ssl::context> tls_;
  Timeouts timeouts_;
  mutable std::mutex m_;
  std::vector<std::unique_ptr<BlobConn>> idle_;
};

}  // namespace norv::proto::blobhost
