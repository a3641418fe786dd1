// The auth, sync, spaces and publish trees: argv to command values, the refusals of the parser,
// the readers' own errors, and the help texts the trees carry.
#include "cli/app/cli.hpp"
#include "cli/app/read.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace app = norv::cli::app;
namespace pub = norv::cli::app::publish;
namespace syn = norv::cli::app::sync;

namespace {

// This text serves both as an argument and as the source of kUuidValue. Where an option such as
// --user takes an id as plain text, the expected field is this string itself; where an option such
// as --vault-id or --site takes a UUID, the expected field is the parsed value below.
constexpr const char* kUuid = "0191d9a8-3c1e-7b2a-9f00-1234567890ab";
// Expected values go through the same Uuid::parse as a caller would use, so the rows built on it
// show that an option's value lands in the right field, not that the digits are decoded correctly.
// It is initialised at load time, before any test runs, and relies on kUuid being a constant
// declared above it.
const app::Uuid kUuidValue = app::Uuid::parse(kUuid);

// Takes the vector by value because it puts the program name in front: {"sync", "stop"} is parsed
// as {"norv", "sync", "stop"}, while the caller's list stays as it was and can still be printed by
// joined. Rows in the tables therefore leave the program name out.
app::ParseOutcome run(std::vector<std::string> args) {
  args.insert(args.begin(), "norv");
  return app::parse(args);
}

// For failure messages only. Arguments are separated by one space with no quoting, so a row
// holding "a b/c" reads as if it had two arguments there; don't feed the result back to a parser.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Command is one group's variant, and callers name it explicitly. A row can fail in three ways,
// tested in this order: the parser refused the arguments, the command belongs to another group, or
// the group is right but the value differs. Each failure is recorded without ending the test, so
// one bad row doesn't hide the rows after it.
template <class Command>
void expect_reads(const std::vector<std::pair<std::vector<std::string>, Command>>& cases) {
  for (const auto& [args, want] : cases) {
    auto o = run(args);
    // This must come before o.cli is dereferenced further down. The message carries the exit code
    // and the parser's own text, because a refusal leaves no command to describe.
    if (!o.cli) {
      ADD_FAILURE() << joined(args) << ": refused (" << o.exit_code << "): " << o.err;
      continue;
    }
    // get_if gives null, rather than throwing, when the outer variant holds a different group, so
    // a misrouted row can be reported by the name of the command it was read as.
    const Command* got = std::get_if<Command>(&o.cli->command);
    if (!got) {
      ADD_FAILURE() << joined(args) << ": read as " << app::command_name(o.cli->command);
      continue;
    }
    // Compared inside EXPECT_TRUE so the failure shows variant indexes instead of a dump of the
    // object. Different indexes mean another subcommand was read; equal ones mean a field differs.
    // A publish domain command is nested one level deeper, so a mix-up between domain list and
    // domain add also shows equal indexes.
    EXPECT_TRUE(*got == want) << joined(args) << " (variant " << got->index() << ", want " << want.index() << ")";
  }
}

}  // namespace

// Besides one row or more for each subcommand, the rows pin how values are carried: "--name value"
// and "--name=value" are equivalent, options may come in any order, an absent flag is false and an
// absent optional value is nullopt. The row with --json and --vault shows that those two leave
// StartArgs alone; its last field answers to --json-events only.
TEST(ServiceGrammar, SyncValues) {
  using C = app::SyncCommand;
  std::vector<std::pair<std::vector<std::string>, C>> cases = {
      {{"sync", "status"}, syn::StatusArgs{false}},
      {{"sync", "status", "--quiet"}, syn::StatusArgs{true}},
      {{"sync", "start"}, syn::StartArgs{}},
      {{"sync", "start", "--once", "--json-events"}, syn::StartArgs{true, std::nullopt, std::nullopt, true}},
      {{"sync", "start", "--token-file", "t", "--password-file=p w"}, syn::StartArgs{false, "t", "p w", false}},
      {{"sync", "start", "--once", "--json", "--vault", "/v"}, syn::StartArgs{true, {}, {}, false}},
      // paths are bytes taken as given, not necessarily UTF-8
      {{"sync", "start", "--token-file", "t\xff"}, syn::StartArgs{false, "t\xff", std::nullopt, false}},
      {{"sync", "stop"}, syn::Stop{}},
      {{"sync", "create-vault", "--server", "https://h", "--name", "Notes"},
       syn::CreateVaultArgs{"https://h", "Notes", {}, {}, {}, false}},
      {{"sync", "create-vault", "--name", "N", "--server=wss://h/v1/sync", "--token-file", "tf", "--password-file",
        "pf", "--device-name", "laptop", "--yes"},
       syn::CreateVaultArgs{"wss://h/v1/sync", "N", "tf", "pf", "laptop", true}},
      {{"sync", "key-hash"}, syn::KeyHashArgs{}},
      {{"sync", "key-hash", "--salt", "00ff", "--password-file", "pf"}, syn::KeyHashArgs{"00ff", "pf"}},
      {{"sync", "enrol", "--server", "s", "--vault-id", kUuid}, syn::EnrolArgs{"s", kUuidValue, {}, {}, {}}},
      {{"sync", "enrol", "--server", "s", "--vault-id", kUuid, "--salt", "ab", "--token-file", "t", "--device-name",
        "d"},
       syn::EnrolArgs{"s", kUuidValue, "ab", "t", "d"}},
      {{"sync", "resolved"}, syn::Resolved{}},
      {{"sync", "restore", ".norv/conflicts/20260101/a.md"}, syn::RestoreArgs{".norv/conflicts/20260101/a.md"}},
  };
  expect_reads<C>(cases);
}

// Login and Signup carry the same three fields, as Whoami and Logout share their two, so the
// wrapping type is what tells them apart; the inner braces fill the shared part. If one were read
// as its twin, the fields would match and the variant comparison would still fail.
TEST(ServiceGrammar, AuthValues) {
  using C = app::AuthCommand;
  // The checkout row with "fortnight" fixes that the interval is passed on as free text, although
  // the help names only month and year. Turning it into a checked choice in the parser would make
  // this row fail. An omitted plan or interval likewise stays nullopt instead of receiving a
  // default here.
  std::vector<std::pair<std::vector<std::string>, C>> cases = {
      {{"auth", "login", "--server", "U", "--email", "E"}, app::auth::Login{{"U", "E", std::nullopt}}},
      {{"auth", "signup", "--server", "U", "--email", "E"}, app::auth::Signup{{"U", "E", std::nullopt}}},
      {{"auth", "signup", "--email=E", "--server=U", "--password-file", "pw"}, app::auth::Signup{{"U", "E", "pw"}}},
      {{"auth", "whoami", "--server", "U", "--token-file", "t"}, app::auth::Whoami{{"U", "t"}}},
      {{"auth", "logout", "--server", "U"}, app::auth::Logout{{"U", std::nullopt}}},
      {{"auth", "forgot", "--server", "U", "--email", "a@b.c"}, app::ForgotArgs{"U", "a@b.c"}},
      {{"auth", "check-slug", "--server", "U", "--slug", "demo"}, app::CheckSlugArgs{"U", "demo", std::nullopt}},
      {{"auth", "device-token", "--server", "U", "--name", "old laptop", "--token-file", "t"},
       app::DeviceTokenArgs{"U", "old laptop", "t"}},
      {{"auth", "checkout", "--server", "U"}, app::CheckoutArgs{"U", {}, {}, {}}},
      {{"auth", "checkout", "--server", "U", "--plan", "pro", "--interval", "fortnight", "--token-file", "t"},
       app::CheckoutArgs{"U", "pro", "fortnight", "t"}},
  };
  expect_reads<C>(cases);
}

// Both subcommands carry just the optional user, so a swap between them is visible only through
// the alternative held. Without --user the field must stay nullopt, which lets later code
// distinguish "not given" from an explicit "local".
TEST(ServiceGrammar, SpacesValues) {
  using C = app::SpacesCommand;
  std::vector<std::pair<std::vector<std::string>, C>> cases = {
      {{"spaces", "list"}, app::spaces::List{{std::nullopt}}},
      {{"spaces", "list", "--user", "local"}, app::spaces::List{{"local"}}},
      {{"spaces", "relocate"}, app::spaces::Relocate{{std::nullopt}}},
      {{"spaces", "relocate", "--user=local"}, app::spaces::Relocate{{"local"}}},
  };
  expect_reads<C>(cases);
}

TEST(ServiceGrammar, PublishValues) {
  using C = app::PublishCommand;
  using D = app::DomainCommand;
  // Numbers are tested at their edges: 18446744073709551615 is the largest 64-bit version and
  // 4294967295 the largest 32-bit day count, with one more of each refused in ParserRefuses. Zero
  // is kept as given, "+5" reads as 5, and leaving out --days yields 30. Hostnames keep their
  // letter case, and create-site accepts --workspace together with --for-links, though one of them
  // has to be there.
  std::vector<std::pair<std::vector<std::string>, C>> cases = {
      {{"publish", "create-site", "--server", "S", "--for-links"},
       pub::CreateSiteArgs{"S", std::nullopt, true, {}, {}, {}}},
      {{"publish", "create-site", "--server", "S", "--workspace", "demo"},
       pub::CreateSiteArgs{"S", "demo", false, {}, {}, {}}},
      {{"publish", "create-site", "--server", "S", "--workspace", "w", "--for-links", "--token-file", "t",
        "--site-title", "My site", "--site-description", "About it."},
       pub::CreateSiteArgs{"S", "w", true, "t", "My site", "About it."}},
      {{"publish", "enrol", "--server", "S", "--site-id", kUuid, "--workspace", "w"},
       pub::EnrolArgs{"S", kUuidValue, "w", {}, {}, {}}},
      {{"publish", "enrol", "--server", "S", "--site-id", kUuid, "--workspace", "w", "--site-title", "T",
        "--site-description", "D", "--site-origin", "https://o/"},
       pub::EnrolArgs{"S", kUuidValue, "w", "T", "D", "https://o/"}},
      {{"publish", "plan"}, pub::PlanArgs{}},
      {{"publish", "plan", "--full"}, pub::PlanArgs{true, {}, {}}},
      {{"publish", "plan", "--folder", "notes", "--user", "local"}, pub::PlanArgs{false, "notes", "local"}},
      {{"publish", "push"}, pub::PushArgs{}},
      {{"publish", "push", "--token-file", "t", "--folder", ".", "--user", kUuid}, pub::PushArgs{"t", ".", kUuid}},
      {{"publish", "status"}, pub::StatusArgs{}},
      {{"publish", "status", "--token-file", "t"}, pub::StatusArgs{"t"}},
      {{"publish", "folder", "notes"}, pub::FolderArgs{"notes", {}, {}, false, false, {}, {}}},
      {{"publish", "folder", "notes", "--dry-run", "--full"}, pub::FolderArgs{"notes", {}, {}, true, true, {}, {}}},
      {{"publish", "folder", "a b/c", "--template", "plain", "--site", kUuid, "--dry-run", "--token-file", "t",
        "--user", "local"},
       pub::FolderArgs{"a b/c", "plain", kUuidValue, true, false, "t", "local"}},
      {{"publish", "templates"}, pub::Templates{}},
      {{"publish", "rollback", "7"}, pub::RollbackArgs{7, {}}},
      {{"publish", "rollback", "0", "--token-file", "t"}, pub::RollbackArgs{0, "t"}},
      {{"publish", "rollback", "18446744073709551615"}, pub::RollbackArgs{18446744073709551615ULL, {}}},
      {{"publish", "views"}, pub::ViewsArgs{30, {}}},
      {{"publish", "views", "--days", "0"}, pub::ViewsArgs{0, {}}},
      {{"publish", "views", "--days", "+5"}, pub::ViewsArgs{5, {}}},
      {{"publish", "views", "--days=4294967295", "--token-file", "t"}, pub::ViewsArgs{4294967295U, "t"}},
      {{"publish", "domain", "list"}, D{pub::DomainListArgs{}}},
      {{"publish", "domain", "list", "--token-file", "./t f"}, D{pub::DomainListArgs{"./t f"}}},
      {{"publish", "domain", "add", "www.example.org"}, D{pub::DomainAddArgs{"www.example.org", {}}}},
      {{"publish", "domain", "remove", "WWW.Example.Org", "--yes"},
       D{pub::DomainRemoveArgs{"WWW.Example.Org", true, {}}}},
      {{"publish", "domain", "remove", "h", "--token-file", "t"}, D{pub::DomainRemoveArgs{"h", false, "t"}}},
      {{"publish", "domain", "recheck", "h", "--json"}, D{pub::DomainRecheckArgs{"h", {}}}},
  };
  expect_reads<C>(cases);
}

// An empty fragment is found at position 0 of any string, so those rows check only the refusal and
// its status. Some rows mark a contrast with the accepted ones: "a\xff" is refused as an email but
// "t\xff" is accepted as a file path, a repeated flag or option is an error instead of the last
// one winning, "--yes=no" fails because the flag takes no value, and folder takes --full only
// alongside --dry-run.
TEST(ServiceGrammar, ParserRefuses) {
  // Each refused with exit status 2; the fragment, when given, is what the message must name.
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      // a group without its subcommand, or with one it does not have
      {{"sync"}, "Usage: norv sync"},
      {{"spaces"}, "Usage: norv spaces"},
      {{"publish"}, "Usage: norv publish"},
      {{"publish", "domain"}, "Usage: norv publish domain"},
      {{"auth"}, "Usage: norv auth"},
      {{"sync", "pause"}, "'pause'"},
      {{"publish", "help"}, "'help'"},
      {{"spaces", "show"}, "'show'"},
      // sync
      {{"sync", "stop", "--once"}, "'--once'"},
      {{"sync", "status", "--quiet", "--quiet"}, ""},
      {{"sync", "start", "--token-file"}, ""},
      {{"sync", "create-vault", "--server", "s"}, "--name <NAME>"},
      {{"sync", "create-vault", "--name", "n"}, "--server <SERVER>"},
      {{"sync", "enrol", "--server", "s", "--vault-id", "demo"}, "invalid UUID"},
      {{"sync", "enrol", "--server", "s"}, "--vault-id <VAULT_ID>"},
      {{"sync", "enrol", "--vault-id", kUuid}, ""},
      {{"sync", "restore"}, "<SAVED>"},
      {{"sync", "restore", "a", "b"}, "'b'"},
      {{"sync", "key-hash", "--salt", "a", "--salt", "b"}, ""},
      // auth
      {{"auth", "whoami"}, "--server <URL>"},
      {{"auth", "login", "--email", "e"}, ""},
      {{"auth", "signup", "--server", "u"}, ""},
      {{"auth", "forgot", "--server", "u"}, "--email <EMAIL>"},
      {{"auth", "check-slug", "--server", "u"}, "--slug <SLUG>"},
      {{"auth", "device-token", "--server", "u"}, "--name <NAME>"},
      {{"auth", "checkout"}, "--server <URL>"},
      {{"auth", "forgot", "--server", "u", "--email", "a\xff"}, "invalid UTF-8"},
      {{"auth", "login", "--server", "u", "--email", "e", "--password", "hunter2"}, "'--password'"},
      {{"auth", "logout", "--server", "u", "extra"}, ""},
      // spaces
      {{"spaces", "list", "--user"}, ""},
      {{"spaces", "list", "someone"}, ""},
      {{"spaces", "relocate", "--all"}, ""},
      // publish
      {{"publish", "create-site", "--server", "S"}, "--workspace <WORKSPACE>"},
      {{"publish", "create-site", "--workspace", "w"}, ""},
      {{"publish", "enrol", "--server", "S", "--site-id", kUuid}, "--workspace <WORKSPACE>"},
      {{"publish", "enrol", "--server", "S", "--workspace", "w"}, "--site-id <SITE_ID>"},
      {{"publish", "enrol", "--server", "S", "--site-id", "demo", "--workspace", "w"}, ""},
      {{"publish", "folder"}, "<DIR>"},
      {{"publish", "folder", "notes", "--full"}, "--dry-run"},
      {{"publish", "folder", "notes", "--site", "workspace"}, "invalid UUID"},
      {{"publish", "folder", "a", "b"}, ""},
      {{"publish", "plan", "--dry-run"}, ""},
      {{"publish", "templates", "--token-file", "t"}, ""},
      {{"publish", "rollback"}, "<VERSION>"},
      {{"publish", "rollback", "seven"}, ""},
      {{"publish", "rollback", "-1"}, ""},
      {{"publish", "rollback", "0x10"}, ""},
      {{"publish", "rollback", "18446744073709551616"}, ""},
      {{"publish", "views", "--days", "4294967296"}, "--days <DAYS>"},
      {{"publish", "views", "--days", "-1"}, ""},
      {{"publish", "views", "--days", "+5 "}, ""},
      {{"publish", "views", "--days", "+"}, ""},
      {{"publish", "views", "--days", "30", "--days", "7"}, ""},
      {{"publish", "domain", "add"}, "<HOSTNAME>"},
      {{"publish", "domain", "remove"}, ""},
      {{"publish", "domain", "recheck"}, ""},
      {{"publish", "domain", "list", "h"}, ""},
      {{"publish", "domain", "recheck", "h", "--yes"}, "'--yes'"},
      {{"publish", "domain", "add", "h", "--yes"}, ""},
      {{"publish", "domain", "remove", "h", "--yes=no"}, ""},
      {{"publish", "domain", "list", "--token-file"}, ""},
  };
  for (const auto& [args, fragment] : cases) {
    auto o = run(args);
    // These are EXPECT checks, so a command that is wrongly accepted still has its status and
    // message compared, and the remaining rows still run.
    EXPECT_FALSE(o.cli) << joined(args);
    EXPECT_EQ(o.exit_code, 2) << joined(args);
    // The fragment is looked for in err, where refusals are written, and goes straight to find as
    // a C string: a row with nothing to name must use "" and not a null pointer.
    EXPECT_NE(o.err.find(fragment), std::string::npos) << joined(args) << ": " << o.err;
  }
}

// Each row gives a reader a hand-built group that lacks something the full grammar would have
// guaranteed, then expects ArgsReadError with a complete message. The messages name the field and
// not the flag: login without --server is reported as "url", and the folded case in "Login" counts
// as an unknown name, so matching is case sensitive.
TEST(ServiceGrammar, ReaderErrors) {
  // Groups as a parser of a narrower grammar would leave them; the readers must not trust the grammar.
  struct Case {
    const char* name;
    // Defines just enough for the arguments to parse while leaving out the item under test. For
    // enrol that means adding --server but no --vault-id, so the reader gets past the server and
    // stops at vault_id.
    std::function<void(CLI::App&)> build;
    std::vector<std::string> args;
    // The command returned by the reader is dropped, because only the exception matters. One
    // function type can thus cover readers with different return types.
    std::function<void(const CLI::App&)> read;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no subcommand chosen", [](CLI::App& g) { g.add_subcommand("status"); }, {},
       [](const CLI::App& g) { app::read_sync(g); }, "a subcommand is required but one was not provided"},
      {"no domain subcommand chosen", [](CLI::App& g) { g.add_subcommand("list"); }, {},
       [](const CLI::App& g) { app::read_domain(g); }, "a subcommand is required but one was not provided"},
      {"unknown sync subcommand", [](CLI::App& g) { g.add_subcommand("bogus"); }, {"bogus"},
       [](const CLI::App& g) { app::read_sync(g); }, "the subcommand 'bogus' wasn't recognized"},
      {"unknown spaces subcommand", [](CLI::App& g) { g.add_subcommand("show"); }, {"show"},
       [](const CLI::App& g) { app::read_spaces(g); }, "the subcommand 'show' wasn't recognized"},
      {"unknown auth subcommand", [](CLI::App& g) { g.add_subcommand("Login"); }, {"Login"},
       [](const CLI::App& g) { app::read_auth(g); }, "the subcommand 'Login' wasn't recognized"},
      {"unknown domain subcommand", [](CLI::App& g) { g.add_subcommand("move"); }, {"move"},
       [](const CLI::App& g) { app::read_domain(g); }, "the subcommand 'move' wasn't recognized"},
      {"enrol without vault_id", [](CLI::App& g) { g.add_subcommand("enrol")->add_option("--server"); },
       {"enrol", "--server", "x"}, [](const CLI::App& g) { app::read_sync(g); },
       "the following required argument was not provided: vault_id"},
      {"login without url", [](CLI::App& g) { g.add_subcommand("login")->add_option("--email"); },
       {"login", "--email", "e"}, [](const CLI::App& g) { app::read_auth(g); },
       "the following required argument was not provided: url"},
      {"rollback without version", [](CLI::App& g) { g.add_subcommand("rollback"); }, {"rollback"},
       [](const CLI::App& g) { app::read_publish(g); }, "the following required argument was not provided: version"},
      {"domain add without hostname", [](CLI::App& g) { g.add_subcommand("domain")->add_subcommand("add"); },
       {"domain", "add"}, [](const CLI::App& g) { app::read_publish(g); },
       "the following required argument was not provided: hostname"},
  };
  for (const auto& c : cases) {
    // A new App for each row, since both the subcommands added by build and the results of parsing
    // stay in the object. The first argument is the description and the second the name. CLI11
    // doesn't require a subcommand unless told to, which is why the rows with empty args get as
    // far as the reader.
    CLI::App group("", "group");
    c.build(group);
    // CLI11 takes a vector of arguments in reverse and consumes it from the back, so {"enrol",
    // "--server", "x"} has to be passed as {"x", "--server", "enrol"}. The program name is not
    // part of it. The call stays outside the try block: an error from CLI11 itself means the row
    // is built wrongly, and it ends the test instead of passing for a reader error.
    group.parse(std::vector<std::string>(c.args.rbegin(), c.args.rend()));
    try {
      c.read(group);
      // Reached only when the reader returned normally, so a reader that quietly accepts an
      // incomplete group fails here by name.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const app::ArgsReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

// Paragraphs may come from the command's description or from one of its options, and their order
// in the output is not checked. Each is searched for as one unbroken string, so wrapping help text
// to a line width would break this test, as would any change of wording.
TEST(ServiceGrammar, HelpTexts) {
  // Each text by its paragraphs: --help shows them all, -h only the first.
  struct Case {
    std::vector<std::string> command;
    // Must not be empty, because the first entry is read with front() for both flags. That entry
    // has to be text the short help shows too; put longer explanations after it.
    std::vector<std::string> paragraphs;
  };
  const std::vector<Case> cases = {
      {{"auth"},
       {"Accounts: sign up, sign in, and what this account owns",
        "Needs no vault: an account exists before any vault does, which is the whole point of it being self-service."}},
      {{"auth", "login"},
       {"`https://api.norv.app`, or another origin this account lives on",
        "The API origin, not the sync websocket: `norv sync create-vault` derives that from this one."}},
      {{"auth", "signup"},
       {"Read the account password from this file instead of stdin",
        "The same escape hatch `norv sync start` offers, for a script that cannot arrange a pipe. Never a flag holding "
        "the password itself: argv is world-readable through `ps`."}},
      {{"auth", "device-token"},
       {"Mint a long-lived device token for `sync` and `publish`",
        "A session is not a sync credential and the two cannot be merged. A session must expire — its value is that a "
        "token lifted off a lost machine stops working — and a device token must not, because it authenticates an "
        "unattended `norv sync start` and a background sync that needs a password retyped every month is one that "
        "stops running.",
        "So this is the step between signing in and syncing. Printed once: the server keeps only a SHA-256 and cannot "
        "show it again.",
        "What to call this device in the account's token list",
        "A machine name is the useful thing here, because revoking is what the list exists for and \"which one is the "
        "old laptop\" is the question being asked when somebody reads it."}},
      {{"auth", "checkout"},
       {"Open a checkout session and print the provider's hosted page", "Billing interval for the plan: `month` or "
        "`year`", "Nothing here opens a browser. A command that launched one could not be run over ssh, and a terminal "
        "is not a place a card number should ever be typed."}},
      {{"auth", "forgot"},
       {"Send a password-reset mail", "The address to send the reset link to",
        "Succeeds whether or not the address has an account. The server answers identically either way, deliberately: "
        "anything else would make this an oracle for which addresses are registered."}},
      {{"sync", "start"},
       {"Run the sync engine in the foreground", "Read the account token from this file instead of $NORV_SYNC_TOKEN",
        "Stream one JSON status object per line as the sync progresses",
        "For a parent process watching this runner. Independent of `--json`, which describes the *final* summary: a "
        "caller wanting both the stream and a machine-readable ending passes both."}},
      {{"sync", "create-vault"},
       {"Create this vault on the server and enrol this device, in one step",
        "Read the vault password from stdin, this file, or $NORV_SYNC_PASSWORD",
        "Derives the encryption keys from the vault password, registers the resulting `key_hash` with the salt it was "
        "derived under, and writes `.norv/sync/config.json`. One step deliberately: two would allow a vault to exist on "
        "the server that no device is enrolled against.",
        "Either form works and the other is derived from it: accounts are HTTP and the sync engine speaks WebSocket, "
        "so one server is two addresses and a caller should not have to know both."}},
      {{"sync", "key-hash"},
       {"Derive this vault's `key_hash` without registering it",
        "The server never sees a key, so it cannot compute this: only a holder of the password can. Prints the salt it "
        "used and the resulting hash, which is what `norv-server provision vault --key-hash` wants. For the break-glass "
        "path where an operator registers the vault by hand; `create-vault` does the same derivation and the "
        "registration together."}},
      {{"sync", "enrol"},
       {"Write `.norv/sync/config.json` for a vault that already exists",
        "`https://api.norv.app`, or the `wss://…/v1/sync` endpoint",
        "Only needed when `--salt` is omitted, because that is the only case that asks the server anything."}},
      {{"sync", "restore"},
       {"The saved version, vault-relative, as `norv sync resolved` prints it (`.norv/conflicts/<stamp>/<path>`)"}},
      {{"spaces", "relocate"},
       {"Bring each shared space's files and sync state to where the registry mounts it now",
        "The account whose registry to read: its id, or `local`",
        "After a mount moved in `spaces.json` — here, or on another of your devices — its files and this device's sync "
        "state follow it, so the move reaches no remote. `norv sync start` does this itself; this is for a vault whose "
        "runner is stopped. Refuses while a runner holds the vault. `<me>` is `--user`, else `$NORV_ACCOUNT_ID`."}},
      {{"publish", "create-site"},
       {"Claim a workspace for this account and record the site it creates",
        "The first path segment to claim, e.g. `demo`",
        "Optional with `--for-links`, which generates `s-<10 random letters>`."}},
      {{"publish", "enrol"},
       {"Write .norv/publish/config.json for a site that already exists",
        "The absolute site root, e.g. `https://demo.norv.app/`",
        "Needs no token and no network. For a site somebody else created, or one created on another machine; "
        "`create-site` does the claim and this recording together."}},
      {{"publish", "rollback"},
       {"Make an earlier committed version live again. Uploads nothing", "The site version to make live again",
        "An explicit number, not \"the one before\": a device that has been away does not know what is live, and `norv "
        "publish status` lists what can be served. The server refuses a version it has no commit for."}},
      {{"publish", "folder"},
       {"List every page and asset rather than the summary; needs --dry-run",
        "Declared as a requirement rather than ignored when it cannot apply: a flag that silently does nothing is "
        "worse than one that says why."}},
      {{"publish", "views"}, {"How many days of traffic to read [default: 30]"}},
      {{"publish", "domain", "add"},
       {"The hostname to serve this site on, e.g. `docs.example.com`",
        "One label, not a wildcard: `*.example.com` is not supported and every name bills separately, so "
        "`example.com` and `www.example.com` are two domains and both have to be added if both are wanted."}},
      {{"publish", "domain", "remove"},
       {"Stop serving this site on a hostname", "Skip the confirmation",
        "For a caller that has already asked in its own words — the desktop app shows it in a dialog — and for a "
        "script. A question asked into a pipe nobody is reading would simply hang."}},
  };
  for (const auto& c : cases) {
    for (const char* flag : {"--help", "-h"}) {
      // A copy, because the flag is appended and the same command is run again with the other
      // flag.
      auto args = c.command;
      args.push_back(flag);
      auto o = run(args);
      std::string where = joined(args);
      EXPECT_EQ(o.exit_code, 0) << where;
      bool long_help = std::string(flag) == "--help";
      // Under -h only this presence check applies. That later paragraphs are absent there is
      // tested for selected commands in ShortHelpLeavesOutLaterParagraphs.
      EXPECT_NE(o.out.find(c.paragraphs.front()), std::string::npos) << where << ": " << c.paragraphs.front();
      if (long_help)
        for (const auto& p : c.paragraphs) EXPECT_NE(o.out.find(p), std::string::npos) << where << ": " << p;
    }
  }
}

TEST(ServiceGrammar, ShortHelpLeavesOutLaterParagraphs) {
  struct Case {
    std::vector<std::string> command;
    const char* later;  // a second paragraph, shown only by --help
  };
  const std::vector<Case> cases = {
      {{"auth"}, "Needs no vault: an account exists before any vault does"},
      {{"sync", "start"}, "For a parent process watching this runner."},
      {{"sync", "create-vault"}, "One step deliberately"},
      {{"spaces", "list"}, "Reads the registry only: no network."},
      {{"publish", "create-site"}, "Optional with `--for-links`"},
      {{"publish", "domain", "remove"}, "A question asked into a pipe"},
  };
  for (const auto& c : cases) {
    auto args = c.command;
    args.push_back("-h");
    auto o = run(args);
    // Absence alone would also hold if the text had been reworded or removed. The second run below
    // swaps the flag in place and requires the same fragment under --help, which keeps this check
    // meaningful.
    EXPECT_EQ(o.out.find(c.later), std::string::npos) << joined(args);
    args.back() = "--help";
    EXPECT_NE(run(args).out.find(c.later), std::string::npos) << joined(args);
  }
}

// A group without a subcommand is a usage error that still shows the help: status 2, the text in
// err and nothing in out, whereas an explicit --help succeeds and writes to out. Scripts reading
// standard output therefore don't mistake the help for a result.
TEST(ServiceGrammar, BareGroupsPrintTheirHelp) {
  struct Case {
    std::vector<std::string> group;
    std::vector<std::string> listed;  // subcommands in their listing order
  };
  const std::vector<Case> cases = {
      {{"sync"}, {"status", "start", "stop", "create-vault", "key-hash", "enrol", "resolved", "restore"}},
      {{"auth"}, {"signup", "login", "whoami", "logout", "forgot", "check-slug", "device-token", "checkout"}},
      {{"spaces"}, {"list", "relocate"}},
      {{"publish"},
       {"create-site", "enrol", "plan", "push", "status", "folder", "templates", "rollback", "views", "domain"}},
      {{"publish", "domain"}, {"list", "add", "remove", "recheck"}},
  };
  for (const auto& c : cases) {
    auto o = run(c.group);
    EXPECT_EQ(o.exit_code, 2) << joined(c.group);
    EXPECT_TRUE(o.out.empty()) << joined(c.group);
    // Each search starts where the previous name was found, which turns a set of lookups into an
    // order check. If "stop" were printed before "start", "start" would be found first and the
    // search for "stop" from there would fail.
    size_t at = 0;
    for (const auto& name : c.listed) {
      // The line break, two-space indent and trailing space tie the match to a listing entry, so
      // "list" isn't satisfied by the word in a description or by a longer name beginning with it.
      size_t found = o.err.find("\n  " + name + " ", at);
      EXPECT_NE(found, std::string::npos) << joined(c.group) << ": " << name << " missing or out of order";
      // Moves on only after a hit. Storing npos would make every later search fail as well, and
      // one missing subcommand would be reported as many.
      if (found != std::string::npos) at = found;
    }
  }
}

TEST(ServiceGrammar, OptionOrder) {
  // The App pointers fetched below belong to this tree, so root has to stay alive for the whole
  // test. An unknown subcommand name makes get_subcommand throw rather than return null.
  auto root = app::define_cli();
  auto options = [](CLI::App* a) {
    std::vector<std::string> out;
    // get_options keeps the order of definition, and get_name gives the long form for an option
    // and the bare name for a positional, hence "dir" beside "--template". The expected lists are
    // complete, so adding, renaming or moving an option on these three subcommands means updating
    // them here.
    for (auto* o : a->get_options()) out.push_back(o->get_name());
    return out;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(options(root->get_subcommand("sync")->get_subcommand("create-vault")),
            (L{"--server", "--name", "--token-file", "--password-file", "--device-name", "--yes"}));
  EXPECT_EQ(options(root->get_subcommand("auth")->get_subcommand("checkout")),
            (L{"--server", "--plan", "--interval", "--token-file"}));
  EXPECT_EQ(options(root->get_subcommand("publish")->get_subcommand("folder")),
            (L{"dir", "--template", "--site", "--dry-run", "--full", "--token-file", "--user"}));
}
