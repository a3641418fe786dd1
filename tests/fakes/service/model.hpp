// The fake service's in-memory state and its answers to the account, publishing, domain and
// site endpoints.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace norv::fakes::service {

struct Request {
  std::string method, target, path;  // path without the query, percent-decoding not applied
  std::map<std::string, std::string> query;  // decoded
  std::optional<std::string> authorization, content_type;
  std::string body;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  static Reply json(int status, const nlohmann::ordered_json& j);
  static Reply empty(int status) { return Reply{status, {}, {}}; }
};

class Model {
 public:
  Reply handle(const Request& r);
  void seed(const nlohmann::json& scenario);
  void reset() { *this = Model(); }
  // Whether `token` (a session or device token) may sync `vault_id`: a vault of its account or
  // a shared space the account is a member of. None for a vault the model does not know.
  std::optional<bool> sync_access(const std::string& vault_id, const std::string& token) const;
  std::vector<std::chrono::steady_clock::time_point> spaces_calls;

  struct Version {
    std::vector<std::pair<std::string, std::string>> entries;  // path, hash (lower hex)
    std::vector<uint64_t> sizes;
    size_t pages = 0;  // entries from the plan's page list; the rest are assets
  };
  struct DomainRec {
    nlohmann::ordered_json record;
  };
  struct Site {
    std::string id, workspace, token;
    std::string owner;  // the e-mail address of the account that made it, if one did
    std::optional<int64_t> live;
    int64_t acl_version = 1;
    std::map<int64_t, Version> versions;
    std::set<int64_t> committed;
    std::set<std::string> groups;
    nlohmann::ordered_json views = nullptr;
    std::vector<nlohmann::ordered_json> domains;
  };
  struct Account {
    std::string id, email, password;
    bool two_step = false;
    std::string totp;
    bool verified = true;
    std::vector<nlohmann::ordered_json> vaults;
  };
  // A space shared between accounts: its owner, its current key epoch and, per member, the
  // space's master key of that epoch wrapped for the member's identity (none: not yet shared).
  struct Member {
    std::string email, role;
    std::optional<std::string> wrapped;
  };
  struct SharedSpace {
    std::string id, name, owner;
    uint32_t epoch = 1;
    std::vector<Member> members;  // the owner among them
  };

  std::map<std::string, Site> sites;  // by lower-case id
  std::map<std::string, std::string> blobs;  // lower hex -> bytes
  std::map<std::string, Account> accounts;  // by email
  std::map<std::string, std::string> sessions;  // token -> email
  std::map<std::string, std::string> device_tokens;  // token -> email
  std::vector<SharedSpace> shared_spaces;
  std::set<std::string> taken_slugs;
  std::string need_order = "request";  // request, reversed, duplicates
  uint64_t quota_bytes = 0;  // 0: no limit
  std::string salt_mode = "echo";  // echo, upper, different
  std::string list_key = "items";
  nlohmann::ordered_json spaces = nlohmann::ordered_json::array();
  bool spaces_fail = false;
  uint64_t next_id = 1;

 private:
  Reply sites_api(const Request& r, const std::vector<std::string>& seg);
  Reply pages_put(const Request& r, const std::string& hex);
  Reply accounts_api(const Request& r, const std::vector<std::string>& seg);
  Reply serve_site(const Request& r, const std::vector<std::string>& seg);
  Account* bearer_account(const Request& r);
  const Account* token_account(const std::string& token) const;
  nlohmann::ordered_json space_listing(const SharedSpace& sp, const Account& a) const;
  std::string new_uuid();
};

}  // namespace norv::fakes::service
