// The `sync` tree and the account-origin option every `auth` subcommand carries. Secrets never
// travel as option values: the token and the vault password are named by file or taken from the
// environment by the handlers.
#include "cli/app/grammar.hpp"
#include "cli/app/read.hpp"
#include "cli/app/service.hpp"

namespace norv::cli::app {

namespace {

// Help-text fragment that shows svc::kAccountOrigin in backticks. It is used by kServerOrWss just
// below and by svc::add_server_args near the end of the file, so the origin is spelled in one
// place for each `--server` option.
const std::string kOrigin = std::string("`") + svc::kAccountOrigin + "`";
// Reads kOrigin while it is being constructed, so it has to stay below it: namespace-scope objects
// in one source file are initialised from top to bottom. Both create-vault and enrol use it for
// `--server`.
const std::string kServerOrWss = kOrigin + ", or the `wss://…/v1/sync` endpoint";

// The id given to an option here is the string read_sync later looks it up by, and that holds for
// each add_ helper in this file. Renaming "quiet" therefore means changing the matching field()
// entry in read_sync as well, because the compiler cannot see that the two strings belong
// together.
void add_status(CLI::App& sync) {
  auto* c = add_command(sync, "status", "What this device has agreed with the server, readable with no network");
  add_flag(*c, "quiet", "Exit 0 even when a conflict, a quota block or a refused file is outstanding");
}

// The id "token_file" recurs in create-vault and enrol, but its help names a different fallback
// there: $NORV_SYNC_TOKEN for the running engine, $NORV_ACCOUNT_TOKEN for the commands that talk
// to the account service. Keep the two apart when copying an option from one command to another.
void add_start(CLI::App& sync) {
  auto* c = add_command(sync, "start", "Run the sync engine in the foreground");
  add_flag(*c, "once", "Run one cycle and exit, instead of looping");
  svc::add_path(*c, "token_file", "PATH", "Read the account token from this file instead of $NORV_SYNC_TOKEN");
  svc::add_path(*c, "password_file", "PATH", "Read the vault password from this file instead of $NORV_SYNC_PASSWORD");
  // Kept under its own id because read_sync stores it in StartArgs, while the general JSON switch
  // travels separately as Cli::json. Merging them would make it impossible to ask for the stream
  // without the machine-readable summary, or the reverse.
  add_flag(*c, "json_events",
           svc::text({"Stream one JSON status object per line as the sync progresses",
                      "For a parent process watching this runner. Independent of `--json`, which describes the "
                      "*final* summary: a caller wanting both the stream and a machine-readable ending passes both."}));
}

// Only the server and the name are marked required. The token, password and device name may be
// absent after a successful parse, so the handler has to cope with each of them missing.
void add_create_vault(CLI::App& sync) {
  const char* about = "Create this vault on the server and enrol this device, in one step";
  auto* c = add_command(
      sync, "create-vault",
      svc::text({about,
                 "Derives the encryption keys from the vault password, registers the resulting `key_hash` with the "
                 "salt it was derived under, and writes `.norv/sync/config.json`. One step deliberately: two would "
                 "allow a vault to exist on the server that no device is enrolled against."}));
  // add_value returns the option it created, which lets required() be chained onto it. CLI11 then
  // rejects a command line without `--server` during parsing, before read_sync builds a
  // CreateVaultArgs.
  add_value(*c, "server", "SERVER",
            svc::text({kServerOrWss,
                       "Either form works and the other is derived from it: accounts are HTTP and the sync engine "
                       "speaks WebSocket, so one server is two addresses and a caller should not have to know "
                       "both."}))
      ->required();
  add_value(*c, "name", "NAME", "What this vault is called in the account's vault list")->required();
  svc::add_path(*c, "token_file", "PATH", "Read the account token from this file instead of $NORV_ACCOUNT_TOKEN");
  svc::add_path(*c, "password_file", "PATH", "Read the vault password from stdin, this file, or $NORV_SYNC_PASSWORD");
  add_value(*c, "device_name", "DEVICE_NAME", "Shown in another device's history view");
  add_flag(*c, "yes",
           svc::text({"Skip the confirmation that the vault password cannot be reset",
                      "For a caller that has already said so in its own words — the desktop app shows it in the "
                      "dialog that collects the password — and for scripting. The statement itself is printed "
                      "either way; only the question is skipped."}));
}

// Takes neither a server nor a token, in keeping with a derivation that needs only the password
// and a salt. An option that reaches the network would break the promise in the help that nothing
// gets registered.
void add_key_hash(CLI::App& sync) {
  auto* c = add_command(
      sync, "key-hash",
      svc::text({"Derive this vault's `key_hash` without registering it",
                 "The server never sees a key, so it cannot compute this: only a holder of the password can. Prints "
                 "the salt it used and the resulting hash, which is what `norv-server provision vault --key-hash` "
                 "wants. For the break-glass path where an operator registers the vault by hand; `create-vault` "
                 "does the same derivation and the registration together."}));
  // Optional, since leaving it out asks for a fresh salt. Sixteen bytes in hex are 32 digits; the
  // option is registered as plain text, so the parser setup here attaches no length or digit rule
  // to it.
  add_value(*c, "salt", "SALT",
            svc::text({"Reuse an existing 16-byte salt, hex. Omit to generate one.",
                       "Reuse matters when adding a **second device**: every device must derive the same keys from "
                       "the same password, so the salt travels with the vault, not with the device. A fresh salt "
                       "here would derive a different `key_hash` and the server would refuse the vault as a key "
                       "mismatch."}));
  svc::add_path(*c, "password_file", "PATH", "Read the vault password from this file instead of $NORV_SYNC_PASSWORD");
}

// Server and vault id are required, while salt, token file and device name are not. The token file
// matters only in combination with a missing salt, and that dependency is expressed in the help
// text, not as a parser constraint.
void add_enrol(CLI::App& sync) {
  auto* c = add_command(
      sync, "enrol",
      svc::text({"Write `.norv/sync/config.json` for a vault that already exists",
                 "This is the **second device** path: the remote vault is already there, so nothing is derived and "
                 "nothing is registered — this device just records which vault it belongs to and under which "
                 "salt."}));
  add_value(*c, "server", "SERVER", kServerOrWss)->required();
  // kind_uuid marks the option and hands it back, so required() still applies to the same option.
  // The counterpart is svc::read_uuid in read_sync, which turns the text into the id stored in
  // EnrolArgs; change the kind and the reader together.
  kind_uuid(add_value(*c, "vault_id", "VAULT_ID", "The id the server assigned when the vault was created"))->required();
  // Must stay optional and without a default value: an absent salt is itself the signal to fetch
  // it from the account's vault list, and a default would hide that case from the handler.
  add_value(*c, "salt", "SALT",
            svc::text({"The 16-byte salt, hex, that produced the registered `key_hash`",
                       "Omit it and this command reads it from the account's vault list, which is what makes a "
                       "second device one call: the salt is not a secret — its job is to make one password's work "
                       "unique per vault, not to be hidden — so the server publishes it beside the vault it belongs "
                       "to. Pass it to skip that request, which is the path for a vault registered by hand."}));
  svc::add_path(*c, "token_file", "PATH",
                svc::text({"Read the account token from this file instead of $NORV_ACCOUNT_TOKEN",
                           "Only needed when `--salt` is omitted, because that is the only case that asks the server "
                           "anything."}));
  add_value(*c, "device_name", "DEVICE_NAME", "Shown in another device's history view");
}

// The note is named by a positional argument instead of an option, yet read_sync fetches it by its
// id "saved" in the same way as the others.
void add_restore(CLI::App& sync) {
  auto* c = add_command(sync, "restore", "Swap a note with the version the engine saved when it settled a conflict");
  add_positional(*c, "saved", "SAVED",
                 "The saved version, vault-relative, as `norv sync resolved` prints it "
                 "(`.norv/conflicts/<stamp>/<path>`)",
                 true);
}

}  // namespace

namespace svc {

// Lives in svc and not in the unnamed namespace above, because the auth subcommands are built
// elsewhere and need to link to it. Their handlers receive the value as `a.url`. The option is
// returned so that a caller can adjust it further.
CLI::Option* add_server_args(CLI::App& cmd) {
  CLI::Option* o =
      add_value(cmd, "server", "URL",
                text({kOrigin + ", or another origin this account lives on",
                      "The API origin, not the sync websocket: `norv sync create-vault` derives that from this one."}));
  // The record's field is `url` although the option is spelled --server.
  return with_id(o, "url")->required();
}

}  // namespace svc

// Fills a group the caller has already created and returns that same group. Each name registered
// here needs an entry with the identical spelling in read_sync's table; a subcommand added on one
// side only would parse without being readable, or be readable without ever being offered.
CLI::App* add_sync_subcommands(CLI::App& group) {
  CLI::App* sync = &group;
  add_status(*sync);
  add_start(*sync);
  // Stop has no options, so it needs no helper of its own, and read_sync pairs it with an empty
  // field list. The same goes for `resolved` below.
  add_command(*sync, "stop", "Ask a running engine to finish its cycle and exit");
  add_create_vault(*sync);
  add_key_hash(*sync);
  add_enrol(*sync);
  add_command(*sync, "resolved", "List conflicts the engine settled itself, newest first");
  add_restore(*sync);
  return sync;
}

// Runs after parsing and turns the chosen subcommand into one typed record. The table pairs each
// subcommand name with a reader, and each field() pairs an option id with the struct member it
// fills. For `sync enrol`, the "enrol" row is picked and an EnrolArgs is filled from the ids
// server, vault_id, salt, token_file and device_name.
SyncCommand read_sync(const CLI::App& group) {
  using namespace sync;
  // Short name for the reader that goes with svc::add_path. Each option registered through
  // add_path is listed below with this third argument; fields without one fall back to the default
  // reader of field().
  constexpr auto path = svc::read_opt_path;
  // The record type in fields<> decides which alternative of SyncCommand comes out, so two rows
  // must not share a type unless the handler is meant to treat them alike.
  return read_chosen<SyncCommand>(
      group,
      {{"status", fields<StatusArgs>(field("quiet", &StatusArgs::quiet))},
       {"start", fields<StartArgs>(field("once", &StartArgs::once), field("token_file", &StartArgs::token_file, path),
                                   field("password_file", &StartArgs::password_file, path),
                                   field("json_events", &StartArgs::json_events))},
       {"stop", fields<Stop>()},
       {"create-vault",
        fields<CreateVaultArgs>(field("server", &CreateVaultArgs::server), field("name", &CreateVaultArgs::name),
                                field("token_file", &CreateVaultArgs::token_file, path),
                                field("password_file", &CreateVaultArgs::password_file, path),
                                field("device_name", &CreateVaultArgs::device_name), field("yes", &CreateVaultArgs::yes))},
       {"key-hash", fields<KeyHashArgs>(field("salt", &KeyHashArgs::salt),
                                        field("password_file", &KeyHashArgs::password_file, path))},
       {"enrol", fields<EnrolArgs>(field("server", &EnrolArgs::server),
                                   field("vault_id", &EnrolArgs::vault_id, svc::read_uuid), field("salt", &EnrolArgs::salt),
                                   field("token_file", &EnrolArgs::token_file, path),
                                   field("device_name", &EnrolArgs::device_name))},
       {"resolved", fields<Resolved>()},
       {"restore", fields<RestoreArgs>(field("saved", &RestoreArgs::saved))}});
}

}  // namespace norv::cli::app
