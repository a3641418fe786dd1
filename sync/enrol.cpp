// Enrolment: the vault's salt and key hash, the check of the salt the account service kept, the sync
// configuration written, and a server address turned into the account origin and sync endpoint.
#include "sync/enrol.hpp"

#include <sodium.h>

#include "core/error.hpp"
#include "core/json/read.hpp"
#include "core/text/trim.hpp"
#include "core/vault/write_lock.hpp"
#include "core/text/hex.hpp"
#include "sync/config.hpp"
#include "sync/error.hpp"

namespace norv::sync::enrol {

// Turns what enrolment is given into the values it stores and sends. A salt, either freshly drawn
// or parsed from text, goes with the password through one key derivation, so both routes to a key
// hash agree for equal salts. The salt a service returns is compared with the one sent before it
// is relied on, and the configuration is then replaced under the vault's write lock. A typed
// server address yields both an HTTP origin and a WebSocket address, whichever of the two was
// given.
std::string key_hash_from_salt(std::string_view password, const crypto::Salt& salt) {
  crypto::VaultKeys keys = crypto::derive(password, salt);
  return text::hex_lower(keys.key_hash());
}

std::string key_hash_hex(std::string_view password, std::string_view salt_text) {
  return key_hash_from_salt(password, config::parse_salt(salt_text));
}

VaultMaterial new_vault_material(std::string_view password) {
  // sodium_init returns 1 when the library is already set up, so repeated calls pass; only a
  // negative result, meaning no usable random source, ends the process.
  if (sodium_init() < 0) std::abort();
  crypto::Salt salt{};
  randombytes_buf(salt.data(), salt.size());
  return VaultMaterial{text::hex_lower(salt), key_hash_from_salt(password, salt)};
}

namespace {
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  // The size test comes first because the subtraction would wrap around for a string shorter than
  // the tail.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

void strip_slashes(std::string& s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}
}  // namespace

void check_salt_echo(std::string_view sent, std::string_view returned) {
  // Outer whitespace and ASCII case are ignored, since neither changes the bytes that hex text
  // stands for: "AB12 " matches "ab12".
  auto a = text::trim_unicode_ws(sent), b = text::trim_unicode_ws(returned);
  if (equal_ascii_nocase(a, b)) return;
  throw Error::invalid("sync", "the server registered this vault under salt " + std::string(b) +
                                   " but the key hash was derived under " + std::string(a) +
                                   ". Nothing was written locally. A vault whose stored salt and key hash disagree "
                                   "can never be opened, so this refuses rather than enrolling against it.");
}

void write_config(const std::string& root, std::string_view server, const json::Uuid& vault_id, std::string_view salt,
                  const std::optional<std::string>& device_name, const std::function<void()>& check) {
  config::ensure_sync_dir(root);  // the lock lives under .norv/
  // Declared outside the try block so that the lock is held through the check and the save, until
  // the function returns.
  std::optional<vault::WriteLock> lock;
  try {
    lock.emplace(root);
  } catch (const norv::error::Error& e) {
    throw error::Error(e);
  }
  // An empty function is skipped, as calling one would throw. When the check throws, the save
  // below is not reached and the earlier file stays.
  if (check) check();
  config::Config c;
  c.server = std::string(server);
  c.vault_id = vault_id;
  c.salt = std::string(text::trim_unicode_ws(salt));
  c.device_name = device_name;
  // Everything else stays at its default: an earlier file is replaced, never merged.
  c.save(root);
}

Endpoints endpoints(std::string_view server) {
  std::string t(text::trim_unicode_ws(server));
  strip_slashes(t);
  auto sep = t.find("://");
  if (sep == std::string::npos)
    throw Error::invalid("server", "`" + t + "` is not a server address; it needs a scheme, e.g. " + kDefaultOrigin);
  std::string scheme = lower_ascii(std::string_view(t).substr(0, sep));
  std::string rest = t.substr(sep);  // "://" and what follows
  if (scheme == "https" || scheme == "http")
    return Endpoints{t, (scheme == "https" ? "wss" : "ws") + rest + "/v1/sync"};
  if (scheme == "wss" || scheme == "ws") {
    std::string origin = t;
    while (ends_with(origin, "/v1/sync")) origin.resize(origin.size() - 8);
    origin = (scheme == "wss" ? "https" : "http") + origin.substr(sep);
    strip_slashes(origin);
    return Endpoints{origin, t};
  }
  throw Error::invalid("server", "`" + scheme + "://` is not a scheme this understands: pass an https:// account "
                                 "origin or a wss:// sync endpoint");
}

}  // namespace norv::sync::enrol
