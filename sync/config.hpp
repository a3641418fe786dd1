// The device-local sync configuration (`.norv/sync/config.json`), the secrets a runner needs
// but never stores (token, password, identity key: environment or named files only), and the
// sync folder with the `.gitignore` that keeps it out of version control, since what lies
// there identifies one device to the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/keys.hpp"
#include "core/crypto/secret.hpp"
#include "core/identity/keys.hpp"
#include "core/json/value.hpp"

namespace norv::sync::config {

// 32 hex digits of either case, white space around them trimmed; Invalid "salt" otherwise.
crypto::Salt parse_salt(std::string_view text);

// The four lines seeded into `.norv/sync/.gitignore`.
extern const char* const kGitignore;

// Creates `.norv/sync/` (and missing parents) and seeds its `.gitignore` when nothing is there;
// returns the folder's path. Throws sync::error::Error (Core Io) when the folder cannot be made.
std::string ensure_sync_dir(const std::string& root);
std::string sync_dir(const std::string& root);
std::string config_path(const std::string& root);

struct Config {
  std::string server;
  json::Uuid vault_id{};
  std::string salt;
  std::optional<std::string> device_name;
  uint64_t poll_ms = 5000;
  uint64_t max_ops_per_commit = 512;
  uint64_t max_commit_bytes = 33554432;
  uint64_t blob_wait_ms = 30000;
  uint64_t commit_wait_ms = 60000;
  uint64_t wave_ops = 512;
  uint64_t wave_bytes = 67108864;
  uint64_t fetch_parallel = 4;

  static bool exists(const std::string& root);
  static Config load(const std::string& root);
  void save(const std::string& root) const;
  // Never empty: the configured name, the environment, the hostname file, or "unnamed device".
  std::string resolved_device_name() const;
  bool operator==(const Config&) const = default;
};

std::string to_json(const Config& c);

// The file consulted last for the device name; tests point it elsewhere.
void set_hostname_file(std::string path);

// A named file alone (trimmed; Io when unreadable), else the variable exactly as set; none when
// empty or unset.
// The text lives only in the returned owner: every copy made on the way is wiped.
std::optional<crypto::Secret> read_secret(const std::optional<std::string>& file, const char* var);

struct Credentials {
  crypto::Secret token;
  crypto::Secret password;

  // NoCredentials unless both are found.
  static Credentials resolve(const std::optional<std::string>& token_file, const std::optional<std::string>& password_file);
  static std::optional<identity::IdentityKeys> identity(const std::optional<std::string>& identity_file);
};

}  // namespace norv::sync::config
