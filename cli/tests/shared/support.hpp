// What the shared-space tests share: a vault with one account's registry of mounted spaces,
// space states recording where a mount was, and listings whose keys are wrapped for this
// device's identity as the account service hands them out.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "core/identity/keys.hpp"
#include "core/json/value.hpp"
#include "core/text/base64.hpp"
#include "service/accounts.hpp"
#include "sync/mounts.hpp"
#include "sync/state.hpp"
#include "sync/tests/support.hpp"

namespace sharedtest {

namespace fs = std::filesystem;
using norv::service::accounts::SpaceKey;
using norv::service::accounts::SpaceListing;
using norv::service::accounts::SpaceMember;
namespace ns = norv::sync;

// Builds the data the shared-space tests start from: ids, identities, sealed keys, registries,
// space states and service listings. All of it follows from small numbers, so two tests naming
// space 1 or fill 5 mean the same space or identity. Registries and states are written into a
// vault's folder, while listings stay in memory and are turned into JSON for the fake account
// service.
inline const std::string kUser = "0190a0b0-c0d0-7e0f-8a1b-0000000000aa";

// The two fixed bytes set version 7 and the standard variant, so space_id(3) reads
// 00000000-0000-7000-8000-000000000003. Just the low byte of `n` is kept, so ids are distinct for
// 0 to 255.
inline norv::json::Uuid space_id(int n) {
  norv::json::Uuid u{};
  u[6] = 0x70;
  u[8] = 0x80;
  u[15] = uint8_t(n);
  return u;
}

// The same fill gives the same keys each time, so a test can make an identity again instead of
// passing it around. Different fills give identities that cannot open each other's boxes.
inline norv::identity::IdentityKeys identity_of(uint8_t fill) {
  std::array<uint8_t, 64> secret;
  secret.fill(fill);
  return norv::identity::IdentityKeys::from_secret(secret);
}

inline std::string wrap_for(const norv::identity::IdentityKeys& to, uint8_t fill) {
  std::array<uint8_t, 32> master;
  master.fill(fill);
  // A sealed box is longer than its content by crypto_box_SEALBYTES, and crypto_box_seal writes
  // the full length, so the buffer must be sized up front: 32 + 48 = 80 bytes.
  std::vector<uint8_t> sealed(crypto_box_SEALBYTES + master.size());
  // Sealing needs just the recipient's public key, and the box opens only with the matching secret
  // key. A fresh sender key is made each time, so two calls with equal arguments give different
  // text.
  crypto_box_seal(sealed.data(), master.data(), master.size(), to.public_key().data());
  return norv::text::base64_encode(sealed);
}

struct RegistryEntry {
  int space;
  std::string prefix, name;
};

inline void write_registry(const std::string& root, const std::vector<RegistryEntry>& entries,
                           const std::string& user = kUser) {
  std::string body = "{\"version\": 1, \"spaces\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // Values go in without JSON escaping, so a prefix or name must not contain quotes, backslashes
    // or control characters.
    body += (i ? ", " : "") + std::string("{\"vault_id\": \"") + norv::json::uuid_text(space_id(e.space)) +
            "\", \"prefix\": \"" + e.prefix + "\", \"name\": \"" + e.name + "\", \"role\": \"editor\"}";
  }
  body += "]}";
  synctest::write_file(ns::space::registry_path(root, user), body);
}

// A space state recording its mount at `mount`.
inline void seed_space_state(const std::string& root, int space, const std::string& mount) {
  ns::state::State s = ns::state::State::fresh(root);
  // Id and mount must both be set before saving: the id makes this the space's state and not the
  // vault's, and the mount is what relocating compares with the registry.
  s.space_id = space_id(space);
  s.mount = mount;
  s.save(root);
}

// A listing whose current epoch 1 is wrapped for `me`.
inline SpaceListing listing_for(const norv::identity::IdentityKeys& me, int space, std::string name) {
  SpaceListing l;
  l.id = {space_id(space)};
  l.name = std::move(name);
  l.owner = {{space_id(200)}, "owner@example.org", std::string("Olga")};
  l.epoch = 1;
  // Each space gets its own key bytes: space 1 is filled with 41, space 2 with 42. A test can so
  // seal space 1's key for the wrong identity by passing 41 itself.
  l.wrapped = wrap_for(me, 40 + space);
  return l;
}

inline std::string listing_json(const SpaceListing& l) {
  // An absent display name or wrapped key becomes a JSON null, not an empty string, so the two
  // stay distinct for the reader. As with the registry, texts are not escaped.
  std::string s = "{\"id\": \"" + l.id.to_text() + "\", \"name\": \"" + l.name + "\", \"role\": \"editor\", " +
                  "\"owner\": {\"account_id\": \"" + l.owner.account_id.to_text() + "\", \"email\": \"" +
                  l.owner.email + "\", \"display_name\": " +
                  (l.owner.display_name ? "\"" + *l.owner.display_name + "\"" : std::string("null")) + "}, " +
                  "\"epoch\": " + std::to_string(l.epoch) + ", \"wrapped\": " +
                  (l.wrapped ? "\"" + *l.wrapped + "\"" : std::string("null")) + ", \"keys\": [";
  for (size_t i = 0; i < l.keys.size(); ++i)
    s += (i ? ", " : "") + std::string("{\"epoch\": ") + std::to_string(l.keys[i].epoch) + ", \"wrapped\": \"" +
         l.keys[i].wrapped + "\"}";
  s += "], \"members\": []}";
  return s;
}

}  // namespace sharedtest
