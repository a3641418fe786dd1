// The account client: sessions (sign-up, sign-in, sign-out, the reset mail), the slug check,
// new sites, hosted vaults, device tokens and checkout; the account reads (me, spaces, vaults)
// with their records; the account token lookup; and the mapping of a refused account request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/agent/agent.hpp"
#include "service/error.hpp"
#include "service/record.hpp"
#include "service/transport.hpp"

namespace norv::service::accounts {

using Uuid = norv::uuid::Uuid;

struct Session {
  std::string token, expires_at;
  Uuid account_id;
  bool verified = false;
};
struct SlugCheck {
  bool ok = false;
  std::optional<std::string> reason;
};
struct CreatedSite {
  Uuid site_id;
  std::string workspace;
  std::optional<std::string> url;
};
struct CreatedVault {
  Uuid vault_id;
  std::string name, salt;
};
struct CreatedToken {
  std::string token, name;
};
struct CheckoutSession {
  std::string url;
};
struct RefusalBody {
  std::optional<std::string> error, detail;
};

struct SiteSummary {
  Uuid id;
  std::string workspace;
  std::optional<int64_t> live_version;
  std::optional<std::string> url;
};
struct VaultSummary {
  Uuid id;
  std::string name, created_at;
  uint64_t used_bytes = 0;
  int64_t devices = 0;
  std::string salt;
};
struct Me {
  Uuid account_id;
  std::string email;
  bool verified = false;
  std::optional<std::string> verified_at;
  std::string plan;
  uint64_t quota_bytes = 0, used_bytes = 0;
  std::vector<VaultSummary> vaults;
  std::vector<SiteSummary> sites;
  std::optional<std::string> display_name;
  bool two_step = false;
  int64_t recovery_codes_left = 0;
};
struct SpaceOwner {
  Uuid account_id;
  std::string email;
  std::optional<std::string> display_name;
};
struct SpaceKey {
  uint32_t epoch = 0;
  std::string wrapped;
};
struct SpaceMember {
  Uuid account_id;
  std::string email;
  std::optional<std::string> display_name;
  std::string role;
  bool has_key = false;
  // The trimmed display name, else the e-mail address.
  std::string label() const;
};
struct SpaceListing {
  Uuid id;
  std::string name, role;
  SpaceOwner owner;
  uint32_t epoch = 0;
  std::optional<std::string> wrapped;
  std::vector<SpaceKey> keys;
  std::vector<SpaceMember> members;
};

// Record readers (json::JsonReadError on failure).
Session read_session(const json::Content& v);
SlugCheck read_slug_check(const json::Content& v);
CreatedSite read_created_site(const json::Content& v);
CreatedVault read_created_vault(const json::Content& v);
CreatedToken read_created_token(const json::Content& v);
CheckoutSession read_checkout(const json::Content& v);
Me read_me(const json::Content& v);
std::vector<SpaceListing> read_spaces(const json::Content& v);  // SpacesListed
std::vector<VaultSummary> read_listed(const json::Content& v);  // Listed

RefusalBody read_refusal_body(std::string_view body);
error::Error account_refusal(uint16_t status, std::string_view body, bool authenticated);

// The token file alone when one is named, else $NORV_ACCOUNT_TOKEN; trimmed, never empty.
std::string resolve_token(const std::optional<std::string>& token_file);

class AccountClient {
 public:
  static AccountClient anonymous(std::string_view server, agent::Options options = {});
  static AccountClient with_token(std::string_view server, std::string_view token, agent::Options options = {});

  Session open_session(std::string_view path, std::string_view email, std::string_view password,
                       const std::optional<std::string>& totp);
  void forgot(std::string_view email);
  void logout();
  SlugCheck check_slug(std::string_view slug);
  CreatedSite create_site(std::string_view workspace);
  CreatedVault create_vault(std::string_view name, std::string_view key_hash, std::string_view salt);
  CreatedToken create_device_token(std::string_view name, const std::optional<std::string>& totp);
  CheckoutSession checkout(std::string_view plan, std::string_view interval);
  Me me();
  std::vector<SpaceListing> spaces();
  std::vector<VaultSummary> vaults();

  const std::string& server() const { return server_; }
  agent::Agent& agent() { return agent_; }

 private:
  AccountClient(std::string_view server, std::optional<std::string> authorization, agent::Options options);
  // One request; a status outside 2xx is handed back for the caller's refusal mapping.
  // `secret`: the body holds a password or code, and is never redirected to another origin.
  transport::Answer send(const char* method, std::string_view path, std::optional<std::string> body, bool with_auth = true,
                         bool secret = false);
  // The same, mapping a refusal with account_refusal.
  transport::Answer call(const char* method, std::string_view path, std::optional<std::string> body,
                         bool authenticated = true, bool with_auth = true, bool secret = false);
  std::string server_;
  std::optional<std::string> authorization_;
  agent::Agent agent_;
};

}  // namespace norv::service::accounts
