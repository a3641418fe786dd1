// The custom hostnames of the enrolled site: list, add, remove and recheck, the records the
// service answers with, the mapping of its refusals, and whether a live hostname still waits
// for a publish that names it as the canonical address.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/agent/agent.hpp"
#include "service/config.hpp"
#include "service/transport.hpp"

namespace norv::service::domains {

struct Dcv {
  std::string name, value, type;
};

struct Domain {
  std::string hostname, status;
  bool verified = false;
  std::string cname_target;
  std::optional<Dcv> dcv;
  std::optional<std::string> last_checked_at, detail, primary_origin;

  bool canonical_is_stale() const;
};

Domain read_domain(const json::Content& v);
std::vector<Domain> read_listed(const json::Content& v);
// Trimmed, ASCII letters in lower case.
std::string normalise_hostname(std::string_view hostname);
error::Error domain_refusal(uint16_t status, std::string_view body);

class DomainClient {
 public:
  DomainClient(config::Config config, config::Credentials credentials, agent::Options options = {});
  std::vector<Domain> list();
  Domain add(std::string_view hostname);
  void remove(std::string_view hostname);
  Domain recheck(std::string_view hostname);
  agent::Agent& agent() { return agent_; }

 private:
  transport::Answer call(const char* method, const std::string& rest, std::optional<std::string> body);
  config::Config config_;
  std::string authorization_;
  agent::Agent agent_;
};

}  // namespace norv::service::domains
