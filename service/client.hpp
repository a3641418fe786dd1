// The publishing client of one site: status, plan, blob upload, commit, view counts and
// rollback, with the plan body and the reply records; every request carries the publish token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "core/uuid/uuid.hpp"
#include "service/agent/agent.hpp"
#include "service/config.hpp"
#include "service/page_meta.hpp"
#include "service/transport.hpp"

namespace norv::service {

struct PlanRequest {
  std::vector<PageMeta> pages;
  std::vector<PageMeta> assets;
};
// The pretty body: "pages" always, "assets" only when there are any.
std::string plan_body(const PlanRequest& r);

struct PlanAccepted {
  int64_t version = 0;
  std::vector<proto::pages::PageHash> need;
  uint64_t need_bytes = 0;
};
struct CommitAccepted {
  int64_t version = 0;
  uint64_t page_count = 0;
  std::string workspace;
  int64_t acl_version = 0;
};
struct SiteStatus {
  uuid::Uuid site_id;
  std::string workspace;
  std::optional<int64_t> live_version;
  int64_t acl_version = 0;
  uint64_t page_count = 0, public_count = 0, gated_count = 0;
};
struct RolledBack {
  uuid::Uuid site_id;
  std::optional<int64_t> live_version;
};

PlanAccepted read_plan_accepted(const json::Content& v);
CommitAccepted read_commit_accepted(const json::Content& v);
SiteStatus read_site_status(const json::Content& v);
RolledBack read_rolled_back(const json::Content& v);
// The pretty {"version": N} body of commit and rollback.
std::string version_body(int64_t version);

class Client : public transport::Transport {
 public:
  Client(config::Config config, config::Credentials credentials, agent::Options options = {});

  SiteStatus status() override;
  PlanAccepted plan(const PlanRequest& request) override;
  void put_page(const proto::pages::PageHash& hash, std::string_view bytes) override;
  CommitAccepted commit(int64_t version) override;
  // Whatever JSON value the service sends.
  json::Value views(int64_t days);
  RolledBack rollback(int64_t version);

  const config::Config& config() const { return config_; }
  agent::Agent& agent() { return agent_; }

 private:
  transport::Answer call(const std::string& method, const std::string& path, std::optional<std::string> body,
                         const char* content_type = transport::kJson);
  std::string site_path(std::string_view rest) const;
  config::Config config_;
  std::string authorization_;
  agent::Agent agent_;
};

}  // namespace norv::service
