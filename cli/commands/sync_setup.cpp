// Setting a vault up for sync: create-vault (the first device: keys derived, the vault
// registered, this device enrolled), enrol (every further device: only the configuration is
// written) and key-hash (the derivation alone, for a vault an operator registers by hand). The
// vault password comes from a file, piped standard input or the environment, never argv.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "cli/commands/secret.hpp"
#include "cli/commands/sync.hpp"
#include "cli/output/print.hpp"
#include "cli/runtime/errors.hpp"
#include "core/crypto/secret.hpp"
#include "core/json/write.hpp"
#include "core/text/trim.hpp"
#include "service/accounts.hpp"
#include "core/text/hex.hpp"
#include "sync/config.hpp"
#include "sync/enrol.hpp"
#include "sync/error.hpp"

namespace norv::cli::commands::sync {

namespace ns = ::norv::sync;
using output::print_json;
using runtime::invalid_error;
using app::Path;

namespace {

// Text for the output only. The file itself is placed by write_config, which is given the vault's
// root.
constexpr const char* kConfigShown = ".norv/sync/config.json";

std::optional<std::string> as_text(const std::optional<Path>& p) {
  if (!p) return std::nullopt;
  return p->string();
}

// Wipes a secret's bytes (its whole buffer) before its memory is given back.
struct Wiped {
  std::string text;
  // As a destructor this also runs when an exception leaves the scope, for example when the
  // account request fails while the token is held.
  ~Wiped() { crypto::wipe(text); }
};

// "deriving the vault keys" on standard error while Argon2 works, at a terminal only; the line
// is gone again once the keys are there.
class DerivingLine {
 public:
  // The terminal test is on descriptor 2 because the line is written there; standard output may be
  // redirected without hiding it.
  explicit DerivingLine(bool json) : shown_(!json && ::isatty(2) == 1) {
    // The carriage return goes to the start of the line and the escape sequence erases the rest of
    // it. No newline follows, so the destructor can erase the same line.
    if (shown_) put("\rderiving the vault keys\033[K");
  }
  ~DerivingLine() {
    if (shown_) put("\r\033[K");
  }

 private:
  // A failed write is ignored, since the line is only a sign of progress. The negation is there
  // because some compilers still warn about an unused result under a bare cast to void.
  static void put(std::string_view s) { (void)!::write(2, s.data(), s.size()); }
  bool shown_;
};

// write may take only part of the text, so the loop drops what was taken and goes on. An
// interrupted call is repeated. A return of 0 sets no errno, so it is reported as EIO instead of
// looping forever.
void put_stderr_exact(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(2, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw runtime::io_error_at("<stderr>", n < 0 ? errno : EIO);
    s.remove_prefix(size_t(n));
  }
}

// One line typed at the terminal, read a byte at a time so nothing after it is taken; none at
// the end of input.
std::optional<std::string> read_stdin_line() {
  std::string line;
  for (;;) {
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw runtime::io_error_at("<stdin>", errno);
    // Text that ends without a newline still counts as a line: "yes" followed by the end of input
    // gives "yes". None means that nothing at all was typed, while a bare newline gives an empty
    // string.
    if (n == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line += c;
  }
}

// Goes to standard error, so that standard output holds only the command's result. create_vault
// prints it with --yes too; that flag skips the question, not the statement.
void print_statement(std::string_view name) {
  output::write_stderr(
      "The vault password for `" + std::string(name) +
      "` cannot be reset by anyone, including us.\n"
      "\n"
      "It derives the keys that encrypt every byte before it leaves this machine. The\n"
      "server stores only SHA256(K_id) — a value derived from those keys that decrypts\n"
      "nothing — and compares it when a device connects. It holds nothing else that\n"
      "depends on the password, so there is no reset, no recovery and no support ticket\n"
      "that can help: lose it and the remote copy of this vault is unreadable forever.\n"
      "The notes on this machine stay readable; it is the server's copy that is lost.\n"
      "\n"
      "Your account password is a different password and can be reset by mail.\n"
      "\n");
}

// Piped standard input is a source of the vault password, so a line must not be read from it here
// as an answer. Without a terminal the command stops and asks for --yes.
void confirm() {
  if (::isatty(0) != 1)
    throw invalid_error("confirmation",
                        "stdin is not a terminal, so there is nobody here to ask. Re-run with --yes once the person "
                        "setting this password has been told it cannot be reset.");
  put_stderr_exact("Type `yes` to continue: ");
  auto answer = read_stdin_line();
  // Spaces around the answer are trimmed, but the word must match exactly: " yes " passes, while
  // "y", "YES" and the end of input all refuse.
  if (!answer || text::trim_unicode_ws(*answer) != "yes")
    throw invalid_error("confirmation", "not confirmed; nothing was created");
}

// The named file, then piped standard input, then $NORV_SYNC_PASSWORD.
crypto::Secret read_vault_password(const std::optional<Path>& password_file) {
  if (auto p = read_secret_input("vault password", password_file)) return crypto::Secret::taking(*p);
  // No file is passed here because the line above has already tried it; this call is for the
  // environment variable.
  if (auto p = ns::config::read_secret(std::nullopt, "NORV_SYNC_PASSWORD")) return std::move(*p);
  throw invalid_error("vault password",
                      "no vault password. Write it to stdin and close the pipe, pass --password-file, or set "
                      "$NORV_SYNC_PASSWORD. It is never taken from argv, which `ps` can read.");
}

}  // namespace

// Everything that can be refused on this machine comes first: the name, an existing enrolment, the
// confirmation and the password. The remote vault is made only by the client's create_vault call,
// and the configuration is written after that, from the server's reply.
void create_vault(const app::sync::CreateVaultArgs& args, const std::string& root, bool json) {
  ns::enrol::Endpoints ends = ns::enrol::endpoints(args.server);
  // The trimmed name is the one used from here on, in the statement and in the request. A name of
  // nothing but spaces counts as empty.
  std::string name(text::trim_unicode_ws(args.name));
  if (name.empty())
    throw invalid_error("name",
                        "a vault needs a name: it is what the account's vault list shows and what a second device "
                        "picks from");
  // Kept as a lambda because it runs twice: right below, and again when write_config calls it.
  auto unenrolled = [&] {
    if (ns::config::Config::exists(root))
      throw invalid_error("sync",
                          "this vault is already enrolled against a remote vault — see `norv sync status`. Creating "
                          "another would abandon that one. Delete .norv/sync/config.json first if that is really "
                          "what you want.");
  };
  // Refusing here spares the user the confirmation, the password and the key derivation for a
  // vault that could not be enrolled anyway.
  unenrolled();
  Wiped token{service::accounts::resolve_token(as_text(args.token_file))};
  print_statement(name);
  if (!args.yes) confirm();
  ns::enrol::VaultMaterial material;
  {
    // The inner scope ends before the request is made. The progress line is erased first and the
    // password destroyed next, so neither outlasts the derivation; only the material goes on.
    crypto::Secret password = read_vault_password(args.password_file);
    DerivingLine line(json);
    material = ns::enrol::new_vault_material(password.text());
  }
  auto client = service::accounts::AccountClient::with_token(ends.origin, token.text);
  service::accounts::CreatedVault created = client.create_vault(name, material.key_hash, material.salt);
  // The key hash was derived with our own salt. Were another salt written to the configuration,
  // this device would derive different keys from the same password, so the check has to come
  // before write_config.
  ns::enrol::check_salt_echo(material.salt, created.salt);
  // Checked again under the write lock: an enrolment made meanwhile is not replaced.
  ns::enrol::write_config(root, ends.sync_url, created.vault_id, created.salt, args.device_name, unenrolled);
  const std::string id = created.vault_id.to_text();
  // With --json, standard output holds this one document, so the branch returns before the text.
  if (json) {
    print_json(json::Value{{"config", kConfigShown}, {"name", created.name}, {"ok", true},
                           {"salt", created.salt},   {"server", ends.sync_url}, {"vault_id", id}});
    return;
  }
  // The printed enrol command carries no --salt, because enrol looks the salt up in the account's
  // vault list when none is given. It repeats the server as the user typed it, while the "server"
  // line shows the sync address derived from it.
  output::write_stdout("created " + created.name + " on " + ends.origin + "\n" +
                       "vault_id  " + id + "\n" +
                       "salt      " + created.salt + "\n" +
                       "server    " + ends.sync_url + "\n" +
                       "wrote .norv/sync/config.json\n"
                       "\n"
                       "This device is enrolled. To sync:\n"
                       "  NORV_SYNC_TOKEN=<token> NORV_SYNC_PASSWORD=<vault password> norv sync start\n"
                       "\n"
                       "For a second device, that salt is not optional and not secret — it is how a\n"
                       "second device derives the same keys from the same password:\n"
                       "  norv sync enrol --server " + args.server + " --vault-id " + id + "\n");
}

// Derives and prints only: no account request is made and no configuration is written, so it takes
// no vault root.
void key_hash(const app::sync::KeyHashArgs& args, bool json) {
  auto read = ns::config::read_secret(as_text(args.password_file), "NORV_SYNC_PASSWORD");
  if (!read) throw ns::error::Error::no_credentials();
  crypto::Secret password = std::move(*read);
  std::string salt, hash;
  {
    DerivingLine line(json);
    // Without a salt, new material is made and both values come from it. With one, the hash is
    // derived for that salt, so the same password and salt give the hash of an existing vault
    // again.
    if (!args.salt) {
      ns::enrol::VaultMaterial m = ns::enrol::new_vault_material(password.text());
      salt = m.salt;
      hash = m.key_hash;
    } else {
      crypto::Salt bytes = ns::config::parse_salt(*args.salt);
      // The salt is parsed to bytes and written back as lowercase hex, so the salt printed is the
      // very text the hash was derived with.
      salt = text::hex_lower(bytes);
      hash = ns::enrol::key_hash_hex(password.text(), salt);
    }
  }
  if (json) {
    print_json(json::Value{{"key_hash", hash}, {"salt", salt}});
    return;
  }
  output::write_stdout("salt      " + salt + "\n" +
                       "key_hash  " + hash + "\n"
                       "\n"
                       "To register this vault under your own account, all of it in one step:\n"
                       "  norv sync create-vault --server <URL> --name <NAME>\n"
                       "\n"
                       "Or, for a vault an operator registers by hand:\n"
                       "  norv-server provision vault --account <ID> --name <NAME> --key-hash " + hash + "\n" +
                       "  norv sync enrol --server <URL> --vault-id <RETURNED> --salt " + salt + "\n" +
                       "\n"
                       "Keep the salt: a second device must reuse it, or it derives a different key.\n");
}

// Never asks for the vault password. Nothing is derived here, so a wrong password shows only when
// the device connects.
void enrol(const app::sync::EnrolArgs& args, const std::string& root, bool json) {
  ns::enrol::Endpoints ends = ns::enrol::endpoints(args.server);
  const json::Uuid vault_id = args.vault_id;
  const std::string id = json::uuid_text(vault_id);
  // Enrolling over another vault's configuration would run that vault's sync state (its paths,
  // sequence and device identity) against a different remote vault. A configuration that cannot
  // be read names no vault, and is replaced.
  auto same_vault = [&] {
    if (ns::config::Config::exists(root)) {
      std::optional<ns::config::Config> current;
      try {
        current = ns::config::Config::load(root);
      } catch (const ns::error::Error&) {
      } catch (const norv::error::Error&) {
      }
      // Enrolling again into the same vault passes, which allows a new server address or device
      // name to be written over the old configuration.
      if (current && current->vault_id != vault_id)
        throw invalid_error("sync", "this vault is enrolled against remote vault " + json::uuid_text(current->vault_id) +
                                        " — enrolling it into " + id +
                                        " would run that vault's sync state against another one. Delete "
                                        ".norv/sync/config.json and .norv/sync/state.json first if that is really what "
                                        "you want.");
    }
  };
  // Checked before the salt is looked up, so a refusal needs neither a token nor a request.
  same_vault();
  std::string salt;
  // Where the salt came from, for the text output; the JSON document leaves it out.
  std::string source;
  if (args.salt) {
    // Called for its check alone: a salt that does not parse stops the command before anything is
    // written. The trimmed text is what gets stored.
    ns::config::parse_salt(*args.salt);
    salt = std::string(text::trim_unicode_ws(*args.salt));
    source = "given";
  } else {
    // The token and the account client are needed only on this branch. With --salt given, the
    // account is not asked.
    Wiped token{service::accounts::resolve_token(as_text(args.token_file))};
    auto client = service::accounts::AccountClient::with_token(ends.origin, token.text);
    std::optional<std::string> listed;
    for (const auto& v : client.vaults())
      if (v.id == vault_id) {
        listed = v.salt;
        break;
      }
    if (!listed)
      throw invalid_error("vault-id", "this account has no vault " + id +
                                          ". `norv auth whoami` lists the ones it does have, with the id to pass here.");
    // The listed salt passes the same check as a typed one, so both branches hand write_config a
    // salt that has been parsed once.
    ns::config::parse_salt(*listed);
    salt = std::string(text::trim_unicode_ws(*listed));
    source = "the account's vault list";
  }
  // Checked again under the write lock: another vault's enrolment made meanwhile is not replaced.
  ns::enrol::write_config(root, ends.sync_url, vault_id, salt, args.device_name, same_vault);
  if (json) {
    print_json(json::Value{{"config", kConfigShown}, {"ok", true}, {"salt", salt}, {"server", ends.sync_url}, {"vault_id", id}});
    return;
  }
  output::write_stdout("wrote .norv/sync/config.json\n"
                       "server    " + ends.sync_url + "\n" +
                       "vault_id  " + id + "\n" +
                       "salt      " + salt + " (" + source + ")\n" +
                       "\n"
                       "Use the same vault password the vault was created with — a different one\n"
                       "derives different keys and the server refuses the connection as a mismatch.\n"
                       "  NORV_SYNC_TOKEN=<token> NORV_SYNC_PASSWORD=<vault password> norv sync start\n");
}

}  // namespace norv::cli::commands::sync
