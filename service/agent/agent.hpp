// The HTTP agent every service client builds for itself: HTTP/1.1 over TCP or TLS (Beast over
// OpenSSL) with one kept-alive connection per origin, redirects followed up to a limit, proxies
// from the environment, the trust store of the sync link, and time-outs for connecting and for
// a transfer that stops moving. It runs its own I/O on the calling thread; failure statuses
// come back as ordinary responses.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace norv::service::agent {

inline constexpr const char* kUserAgent = "norv/" NORV_VERSION;
inline constexpr size_t kBodyLimit = 10 * 1024 * 1024;

struct Options {
  std::chrono::milliseconds connect_timeout{30000};
  // How long a transfer may go without a byte moving either way.
  std::chrono::milliseconds idle_timeout{60000};
  int max_redirects = 10;
  size_t body_limit = kBodyLimit;
};

struct Request {
  std::string method;  // GET, POST, PUT, DELETE
  std::string url;
  // The whole "Authorization" value; kept only while redirects stay on the origin.
  std::optional<std::string> authorization;
  std::optional<std::string> content_type;
  std::optional<std::string> body;  // absent: no body and no Content-Length
  // The body holds a secret (a password, a one-time code, a key's hash): a redirect to another
  // origin is refused rather than followed, so the body never reaches it in any method.
  bool secret_body = false;
};

struct Response {
  uint16_t status = 0;
  std::string content_type;
  std::string body;  // raw bytes as read
  std::optional<std::string> location;
  // Why the body could not be read whole (too long, cut short, stalled); the status stands.
  std::optional<std::string> body_error;
};

// The parts of an http:// or https:// URL the agent needs.
struct Url {
  std::string scheme, host;  // lower case; an IPv6 host without its brackets
  uint16_t port = 0;
  std::string target;  // path and query, at least "/"
  std::string origin() const;  // scheme://host:port
  std::string shown() const;   // the same without a default port, for messages
  std::string host_port() const;  // host:port, brackets around IPv6
};
// std::nullopt for anything that is not an absolute http(s) URL.
std::optional<Url> parse_url(const std::string& text);
bool is_loopback(const std::string& host);
// The proxy the environment names for `u`, or none (NO_PROXY, or nothing set).
std::optional<Url> proxy_for(const Url& u);

class Agent {
 public:
  explicit Agent(Options options = {});
  ~Agent();
  Agent(Agent&&) noexcept;
  Agent& operator=(Agent&&) noexcept;

  // Sends the request and reads the whole answer. A failure to connect or send, or a refused
  // redirect, throws error::Error::Unreachable with the agent's own text; credentials never
  // appear in it.
  Response send(const Request& request);

  // Connections opened so far (for tests and the benchmark).
  size_t connections_opened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Agent http_agent(Options options = {});

}  // namespace norv::service::agent
