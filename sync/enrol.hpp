// Enrolment values: the vault's salt and key hash, the check that the account service kept
// the salt the key hash was made with, writing the sync configuration, and turning a server
// address into the account origin and the sync endpoint.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/keys.hpp"
#include "core/json/value.hpp"

namespace norv::sync::enrol {

// The deployment's account origin, the example in the "needs a scheme" message.
inline constexpr const char* kDefaultOrigin = "https://api.norv.app";

// 64 lower-case hex characters: the SHA-256 of the vault's id key. Keys are wiped.
std::string key_hash_from_salt(std::string_view password, const crypto::Salt& salt);
std::string key_hash_hex(std::string_view password, std::string_view salt_text);

struct VaultMaterial {
  std::string salt;      // 32 lower-case hex characters
  std::string key_hash;  // 64 lower-case hex characters
};
VaultMaterial new_vault_material(std::string_view password);

// Invalid "sync" when the salt the service stored is not the one sent.
void check_salt_echo(std::string_view sent, std::string_view returned);

// A fresh configuration (every tuning value at its default), replacing any earlier file. Under
// the vault's write lock `check` runs first (it throws to refuse the file as it is then), so
// two enrolments at once never replace each other's file unchecked.
void write_config(const std::string& root, std::string_view server, const json::Uuid& vault_id, std::string_view salt,
                  const std::optional<std::string>& device_name, const std::function<void()>& check = {});

struct Endpoints {
  std::string origin;    // https or http, no trailing "/"
  std::string sync_url;  // wss or ws
  bool operator==(const Endpoints&) const = default;
};
// Invalid "server" for an address without a scheme or with one it does not know.
Endpoints endpoints(std::string_view server);

}  // namespace norv::sync::enrol
