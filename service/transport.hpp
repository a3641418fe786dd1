// What every service request shares: reading an answer whole as text, the excerpt refusal
// messages quote, percent-encoding of one path segment, the pretty request bodies, the decode
// failure, and the publish endpoints' interface with their refusal mapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/agent/agent.hpp"
#include "service/error.hpp"
#include "service/record.hpp"

namespace norv::service {
struct SiteStatus;
struct PlanRequest;
struct PlanAccepted;
struct CommitAccepted;
}  // namespace norv::service

namespace norv::service::transport {

inline constexpr const char* kJson = "application/json; charset=utf-8";

struct Answer {
  uint16_t status = 0;
  std::string text;
};

// The body as UTF-8 text (lossy for a text/ content type), or Unreachable "reading the
// response body failed: {}".
Answer read_response_body(const agent::Response& r);

// The trimmed body, at most 400 characters and "…", or "empty response body". Control
// characters other than line feed and tab become U+FFFD so no answer can steer a terminal.
std::string body_excerpt(std::string_view body);

// "server returned {} with a body this client cannot read ({})".
[[noreturn]] void decode_failure(uint16_t status, const std::string& reader_message);

// Reads a success body as one record; a reader failure becomes the decode failure.
template <class F>
auto decode(const Answer& a, F interpret) {
  try {
    return record::decode(a.text, interpret);
  } catch (const json::JsonReadError& e) {
    decode_failure(a.status, e.what());
  }
}

// One request through `agent`, read whole.
Answer exchange(agent::Agent& agent, const agent::Request& request);

inline bool success(uint16_t status) { return status >= 200 && status <= 299; }

// The error of a refused publish request: a reject code decides first, then the status.
error::Error http_failure(uint16_t status, std::string_view body);

// The operations a publish run uses.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual SiteStatus status() = 0;
  virtual PlanAccepted plan(const PlanRequest& request) = 0;
  virtual void put_page(const proto::pages::PageHash& hash, std::string_view bytes) = 0;
  virtual CommitAccepted commit(int64_t version) = 0;
};

}  // namespace norv::service::transport
