// The device-local sync configuration read and written, the device name, the runner's secrets from the
// environment or named files, and the sync folder with its .gitignore.
#include "sync/config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/identity/wire.hpp"
#include "core/json/read.hpp"
#include "core/platform/fs.hpp"
#include "core/text/hex.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/own.hpp"
#include "core/write/atomic.hpp"
#include "core/write/read.hpp"
#include "sync/error.hpp"
#include "sync/state_records.hpp"

namespace norv::sync::config {

namespace fs = std::filesystem;
using json::Content;
using json::JsonReadError;

// Keeps one device's sync settings as JSON under the vault root, and collects the secrets that
// those settings leave out. Loading reads the file as text, turns it into a Config and then checks
// the salt; saving makes the sync folder first, so the file has somewhere to go. Core and JSON
// errors met in loading, saving or decoding the identity key are rethrown as sync errors, while a
// direct call to the salt parser throws the core one. Device names and secrets share the same text
// reader, which can treat a missing file as an absence or as an error.
const char* const kGitignore =
    "# Device-local sync state. Never commit: this identifies one device\n"
    "# to the server, and two devices sharing an identity breaks the\n"
    "# server's (device_id, client_op_id) idempotency key.\n"
    "*\n";

crypto::Salt parse_salt(std::string_view text) {
  std::string_view t = text::trim_unicode_ws(text);
  // Length is checked after trimming and before the loop, which reads t[2 * i + 1] without a
  // bounds check of its own.
  if (t.size() != 2 * crypto::salt_len)
    throw Error::invalid("salt", "a salt is 16 bytes, so 32 hex characters; got " + std::to_string(t.size()));
  crypto::Salt salt{};
  for (size_t i = 0; i < crypto::salt_len; ++i) {
    int hi = text::hex_digit(t[2 * i]), lo = text::hex_digit(t[2 * i + 1]);
    if (hi < 0 || lo < 0) throw Error::invalid("salt", "a salt is hex");
    // The first digit is the high half: "af" gives 10 << 4 | 15, which is 175.
    salt[i] = uint8_t(hi << 4 | lo);
  }
  return salt;
}

namespace {

// Returned by reference so that set_hostname_file can replace the value. No lock guards it, so it
// must be set before other threads resolve a name.
std::string& hostname_file() {
  static std::string path = "/etc/hostname";
  return path;
}

// The whole file; nullopt when it does not exist, Io for other failures and for non-UTF-8.
std::optional<std::string> read_text(const std::string& path, bool missing_is_error) {
  norv::write::FileBytes in = norv::write::read_whole(path);
  if (!in.opened) {
    // Only ENOENT can mean absence; a file that exists but may not be opened still throws.
    if (in.err == ENOENT && !missing_is_error) return std::nullopt;
    throw error::Error(norv::error::Error::io_errno(path, in.err));
  }
  // The file opened but reading it failed: reported as EIO whatever in.err holds.
  if (in.err) throw error::Error(norv::error::Error::io_errno(path, EIO));
  std::string s = std::move(in.bytes);
  if (!text::valid_utf8(s)) throw error::Error(norv::error::Error::io(path, std::string_view("the file is not valid UTF-8 text")));
  return s;
}

// An empty or non-UTF-8 value counts as unset, so the caller goes on to its next source.
std::optional<std::string> env(const char* var) {
  const char* v = std::getenv(var);
  if (!v || !*v || !text::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

Config parse(std::string_view text) {
  Content c = json::parse_content(text);
  Config cfg;
  // Must keep the order of the field names from index 4 on, since the reader stores through
  // numbers[i - 4]: "poll_ms" is 4 and lands in numbers[0], "fetch_parallel" is 11 and lands in
  // numbers[7]. A new number has to be added at the same place in both lists.
  uint64_t* numbers[] = {&cfg.poll_ms,      &cfg.max_ops_per_commit, &cfg.max_commit_bytes, &cfg.blob_wait_ms,
                         &cfg.commit_wait_ms, &cfg.wave_ops,         &cfg.wave_bytes,       &cfg.fetch_parallel};
  auto f = state::read::fields(c, "struct Config",
                               {"server", "vault_id", "salt", "device_name", "poll_ms", "max_ops_per_commit",
                                "max_commit_bytes", "blob_wait_ms", "commit_wait_ms", "wave_ops", "wave_bytes",
                                "fetch_parallel"},
                               [&](size_t i, const Content& v) {
                                 if (i == 0) cfg.server = state::read::text(v);
                                 else if (i == 1) cfg.vault_id = state::read::uuid(v);
                                 else if (i == 2) cfg.salt = state::read::text(v);
                                 else if (i == 3) cfg.device_name = state::read::opt_text(v);
                                 else *numbers[i - 4] = state::read::u64(v);
                               });
  // Only server, vault_id and salt are required; a number left out keeps its default from Config,
  // such as 5000 for poll_ms.
  state::require_in(text, f, {0, 1, 2});
  return cfg;
}

}  // namespace

std::string sync_dir(const std::string& root) { return (fs::path(root) / ".norv" / "sync").string(); }

std::string config_path(const std::string& root) { return (fs::path(sync_dir(root)) / "config.json").string(); }

std::string ensure_sync_dir(const std::string& root) {
  std::string dir = sync_dir(root);
  if (std::error_code ec = platform::fs::make_dirs(dir)) throw error::Error(norv::error::Error::io(dir, ec));
  std::string ignore = (fs::path(dir) / ".gitignore").string();
  struct stat st;
  // Any answer about the path counts as present: a user's own file is never rewritten.
  if (platform::fs::status(ignore, st) != 0) {
    try {
      vault::own::write(ignore, kGitignore);
    } catch (const norv::error::Error& e) {
      throw error::Error(e);
    }
  }
  return dir;
}

// Any failed status call reads as absent, and true says nothing about whether load can parse the
// file.
bool Config::exists(const std::string& root) {
  struct stat st;
  return platform::fs::status(config_path(root), st) == 0;
}

Config Config::load(const std::string& root) {
  std::string path = config_path(root);
  auto text = read_text(path, false);
  if (!text) throw error::Error::not_configured(path);
  Config cfg;
  try {
    cfg = parse(*text);
  } catch (const JsonReadError& e) {
    throw error::Error::state_unreadable(path, e.what());
  }
  try {
    // Called only for its check; the salt stays in cfg as the text found, so a later save writes
    // it back unchanged.
    parse_salt(cfg.salt);
  } catch (const norv::error::Error& e) {
    throw error::Error(e);
  }
  return cfg;
}

std::string to_json(const Config& c) {
  json::PrettyWriter w;
  w.begin_object();
  w.field_str("server", c.server);
  w.field_str("vault_id", json::uuid_text(c.vault_id));
  w.field_str("salt", c.salt);
  // Left out rather than written empty, so a load gives back nullopt.
  if (c.device_name) w.field_str("device_name", *c.device_name);
  w.field_u64("poll_ms", c.poll_ms);
  w.field_u64("max_ops_per_commit", c.max_ops_per_commit);
  w.field_u64("max_commit_bytes", c.max_commit_bytes);
  w.field_u64("blob_wait_ms", c.blob_wait_ms);
  w.field_u64("commit_wait_ms", c.commit_wait_ms);
  w.field_u64("wave_ops", c.wave_ops);
  w.field_u64("wave_bytes", c.wave_bytes);
  w.field_u64("fetch_parallel", c.fetch_parallel);
  w.end_object();
  return w.take();
}

void Config::save(const std::string& root) const {
  ensure_sync_dir(root);
  std::string path = config_path(root);
  std::string text;
  try {
    // The whole text is built before the file is touched, so a value that cannot be written as
    // JSON leaves the earlier configuration in place.
    text = to_json(*this);
  } catch (const json::WriteError& e) {
    throw error::Error::state_unreadable(path, e.what());
  }
  try {
    vault::own::write(path, text);
  } catch (const norv::error::Error& e) {
    throw error::Error(e);
  }
}

void set_hostname_file(std::string path) { hostname_file() = std::move(path); }

std::string Config::resolved_device_name() const {
  // Blank text counts as no name, so the search moves on: a device_name of "  " with only HOSTNAME
  // set to " box " gives "box".
  auto pick = [](const std::optional<std::string>& s) -> std::optional<std::string> {
    if (!s) return std::nullopt;
    auto t = text::trim_unicode_ws(*s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  if (auto n = pick(device_name)) return *n;
  for (const char* var : {"NORV_DEVICE_NAME", "HOSTNAME", "HOST", "COMPUTERNAME"})
    if (auto n = pick(env(var))) return *n;
  try {
    if (auto n = pick(read_text(hostname_file(), false))) return *n;
  } catch (const error::Error&) {
    // An unreadable hostname file is passed over like a missing one.
  }
  return "unnamed device";
}

std::optional<crypto::Secret> read_secret(const std::optional<std::string>& file, const char* var) {
  if (file) {
    // The dereference relies on passing true: a missing file then throws instead of giving
    // nullopt.
    std::string s = *read_text(*file, true);
    auto t = text::trim_unicode_ws(s);
    std::optional<crypto::Secret> out;
    // t is a view into s, so the copy must be taken before s is wiped.
    if (!t.empty()) out = crypto::Secret::copy_of(t);
    crypto::wipe(s);
    return out;
  }
  // Read directly rather than through env(), whose std::string copy would be left unwiped.
  const char* v = std::getenv(var);
  if (!v || !*v || !text::valid_utf8(v)) return std::nullopt;
  return crypto::Secret::copy_of(std::string_view(v));
}

Credentials Credentials::resolve(const std::optional<std::string>& token_file,
                                 const std::optional<std::string>& password_file) {
  auto token = read_secret(token_file, "NORV_SYNC_TOKEN");
  auto password = read_secret(password_file, "NORV_SYNC_PASSWORD");
  // Both lookups run before this check, so an unreadable password file is reported even when the
  // token is missing.
  if (!token || !password) throw error::Error::no_credentials();
  return Credentials{std::move(*token), std::move(*password)};
}

// Having no key is a normal result here, unlike in resolve; a key that is present but cannot be
// decoded throws.
std::optional<identity::IdentityKeys> Credentials::identity(const std::optional<std::string>& identity_file) {
  auto text = read_secret(identity_file, "NORV_IDENTITY_KEY");
  if (!text) return std::nullopt;
  try {
    return identity::wire::identity(text->text());
  } catch (const norv::error::Error& e) {
    throw error::Error(e);
  }
}

}  // namespace norv::sync::config
