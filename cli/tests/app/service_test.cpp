// The auth, sync, spaces and publish trees: argv to command values, the refusals of the parser,
// the readers' own errors, and the help texts the trees carry.
#include "cli/app/read.hpp"
#include "cli/app/service.hpp"

#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>

#include <algorithm>
#include <functional>
#include <memory>

namespace app = norv::cli::app;
namespace pub = norv::cli::app::publish;
namespace syn = norv::cli::app::sync;

namespace {

constexpr const char* kUuid = "0191d9a8-3c1e-7b2a-9f00-1234567890ab";
const app::Uuid kUuidValue = boost::uuids::string_generator()(std::string(kUuid));

// A root shaped like the real one where it matters here: global options that fall through
// from any depth, and a subcommand required.
std::unique_ptr<CLI::App> make_root() {
  auto root = std::make_unique<CLI::App>("test root", "norv");
  root->fallthrough();
  root->add_option("--vault");
  root->add_flag("--json");
  root->require_subcommand(1);
  app::add_auth(*root);
  app::add_sync(*root);
  app::add_spaces(*root);
  app::add_publish(*root);
  return root;
}

void parse(CLI::App& root, std::vector<std::string> args) {
  std::reverse(args.begin(), args.end());
  root.parse(args);
}

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

template <class Command>
void expect_reads(const std::vector<std::pair<std::vector<std::string>, Command>>& cases,
                  const std::function<Command(const CLI::App&)>& read) {
  for (const auto& [args, want] : cases) {
    auto root = make_root();
    try {
      parse(*root, args);
    } catch (const CLI::ParseError& e) {
      ADD_FAILURE() << joined(args) << ": refused: " << e.what();
      continue;
    }
    const CLI::App& top = *root->get_subcommand(args.front());
    Command got = read(top);
    EXPECT_TRUE(got == want) << joined(args) << " (variant " << got.index() << ", want " << want.index() << ")";
  }
}

}  // namespace

TEST(ServiceGrammar, SyncValues) {
  using C = app::SyncCommand;
  std::vector<std::pair<std::vector<std::string>, C>> cases = {
      {{"sync", "status"}, syn::StatusArgs{false}},
      {{"sync", "status", "--quiet"}, syn::StatusArgs{true}},
      {{"sync", "start"}, syn::StartArgs{}},
      {{"sync", "start", "--once", "--json-events"}, syn::StartArgs{true, std::nullopt, std::nullopt, true}},
      {{"sync", "start", "--token-file", "t", "--password-file=p w"}, syn::StartArgs{false, "t", "p w", false}},
      {{"sync", "start", "--once", "--json", "--vault", "/v"}, syn::StartArgs{true, {}, {}, false}},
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
  expect_reads<C>(cases, app::read_sync);
}

TEST(ServiceGrammar, AuthValues) {
  using C = app::AuthCommand;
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
  expect_reads<C>(cases, app::read_auth);
}

TEST(ServiceGrammar, SpacesValues) {
  using C = app::SpacesCommand;
  std::vector<std::pair<std::vector<std::string>, C>> cases = {
      {{"spaces", "list"}, app::spaces::List{{std::nullopt}}},
      {{"spaces", "list", "--user", "local"}, app::spaces::List{{"local"}}},
      {{"spaces", "relocate"}, app::spaces::Relocate{{std::nullopt}}},
      {{"spaces", "relocate", "--user=local"}, app::spaces::Relocate{{"local"}}},
  };
  expect_reads<C>(cases, app::read_spaces);
}

TEST(ServiceGrammar, PublishValues) {
  using C = app::PublishCommand;
  using D = app::DomainCommand;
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
  expect_reads<C>(cases, app::read_publish);
}

TEST(ServiceGrammar, ParserRefuses) {
  const std::vector<std::vector<std::string>> cases = {
      // a group without its subcommand, or with one it does not have
      {"sync"}, {"spaces"}, {"publish"}, {"publish", "domain"}, {"auth"}, {"sync", "pause"},
      {"publish", "help"}, {"spaces", "show"},
      // sync
      {"sync", "stop", "--once"},
      {"sync", "status", "--quiet", "--quiet"},
      {"sync", "start", "--token-file"},
      {"sync", "create-vault", "--server", "s"},
      {"sync", "create-vault", "--name", "n"},
      {"sync", "enrol", "--server", "s", "--vault-id", "demo"},
      {"sync", "enrol", "--server", "s"},
      {"sync", "enrol", "--vault-id", kUuid},
      {"sync", "restore"},
      {"sync", "restore", "a", "b"},
      {"sync", "key-hash", "--salt", "a", "--salt", "b"},
      // auth
      {"auth", "whoami"},
      {"auth", "login", "--email", "e"},
      {"auth", "signup", "--server", "u"},
      {"auth", "forgot", "--server", "u"},
      {"auth", "check-slug", "--server", "u"},
      {"auth", "device-token", "--server", "u"},
      {"auth", "checkout"},
      {"auth", "login", "--server", "u", "--email", "e", "--password", "hunter2"},
      {"auth", "logout", "--server", "u", "extra"},
      // spaces
      {"spaces", "list", "--user"},
      {"spaces", "list", "someone"},
      {"spaces", "relocate", "--all"},
      // publish
      {"publish", "create-site", "--server", "S"},
      {"publish", "create-site", "--workspace", "w"},
      {"publish", "enrol", "--server", "S", "--site-id", kUuid},
      {"publish", "enrol", "--server", "S", "--workspace", "w"},
      {"publish", "enrol", "--server", "S", "--site-id", "demo", "--workspace", "w"},
      {"publish", "folder"},
      {"publish", "folder", "notes", "--full"},
      {"publish", "folder", "notes", "--site", "workspace"},
      {"publish", "folder", "a", "b"},
      {"publish", "plan", "--dry-run"},
      {"publish", "templates", "--token-file", "t"},
      {"publish", "rollback"},
      {"publish", "rollback", "seven"},
      {"publish", "rollback", "-1"},
      {"publish", "rollback", "0x10"},
      {"publish", "rollback", "18446744073709551616"},
      {"publish", "views", "--days", "4294967296"},
      {"publish", "views", "--days", "-1"},
      {"publish", "views", "--days", "+5 "},
      {"publish", "views", "--days", "+"},
      {"publish", "views", "--days", "30", "--days", "7"},
      {"publish", "domain", "add"},
      {"publish", "domain", "remove"},
      {"publish", "domain", "recheck"},
      {"publish", "domain", "list", "h"},
      {"publish", "domain", "recheck", "h", "--yes"},
      {"publish", "domain", "add", "h", "--yes"},
      {"publish", "domain", "remove", "h", "--yes=no"},
      {"publish", "domain", "list", "--token-file"},
  };
  for (const auto& args : cases) {
    auto root = make_root();
    EXPECT_THROW(parse(*root, args), CLI::ParseError) << joined(args);
  }
}

TEST(ServiceGrammar, RequiredUnlessWaitsForHelp) {
  // A help request on create-site is answered although --workspace is missing.
  auto root = make_root();
  EXPECT_THROW(parse(*root, {"publish", "create-site", "--help"}), CLI::CallForHelp);
}

TEST(ServiceGrammar, ReaderErrors) {
  // Groups as a parser of a narrower grammar would leave them; the readers must not trust the grammar.
  struct Case {
    const char* name;
    std::function<void(CLI::App&)> build;
    std::vector<std::string> args;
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
    CLI::App group("", "group");
    c.build(group);
    parse(group, c.args);
    try {
      c.read(group);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const app::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

TEST(ServiceGrammar, HelpTexts) {
  auto root = make_root();
  auto find = [&](const std::vector<std::string>& path) {
    CLI::App* a = root.get();
    for (const auto& p : path) a = a->get_subcommand(p);
    return a;
  };
  struct Case {
    std::vector<std::string> path;
    const char* option;  // empty: the command's own description
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"auth"}, "",
       "Accounts: sign up, sign in, and what this account owns\n\nNeeds no vault: an account exists before any vault "
       "does, which is the whole point of it being self-service."},
      {{"sync"}, "", "End-to-end-encrypted sync: status, start, stop"},
      {{"spaces"}, "", "Shared spaces mounted in this vault (`spaces list`)"},
      {{"publish"}, "", "Publish notes marked `publish: true`, or a whole folder, as hosted pages"},
      {{"publish", "domain"}, "", "A hostname of your own, served by this site"},
      {{"auth", "login"}, "--server",
       "`https://api.norv.app`, or another origin this account lives on\n\nThe API origin, not the sync websocket: "
       "`norv sync create-vault` derives that from this one."},
      {{"auth", "signup"}, "--password-file",
       "Read the account password from this file instead of stdin\n\nThe same escape hatch `norv sync start` offers, "
       "for a script that cannot arrange a pipe. Never a flag holding the password itself: argv is world-readable "
       "through `ps`."},
      {{"auth", "device-token"}, "", "Mint a long-lived device token for `sync` and `publish`\n\nA session is not a "
       "sync credential and the two cannot be merged. A session must expire — its value is that a token lifted off a "
       "lost machine stops working — and a device token must not, because it authenticates an unattended `norv sync "
       "start` and a background sync that needs a password retyped every month is one that stops running.\n\nSo this "
       "is the step between signing in and syncing. Printed once: the server keeps only a SHA-256 and cannot show it "
       "again."},
      {{"auth", "checkout"}, "--interval", "Billing interval for the plan: `month` or `year`"},
      {{"sync", "start"}, "--token-file", "Read the account token from this file instead of $NORV_SYNC_TOKEN"},
      {{"sync", "start"}, "--json-events",
       "Stream one JSON status object per line as the sync progresses\n\nFor a parent process watching this runner. "
       "Independent of `--json`, which describes the *final* summary: a caller wanting both the stream and a "
       "machine-readable ending passes both."},
      {{"sync", "create-vault"}, "--password-file", "Read the vault password from stdin, this file, or "
       "$NORV_SYNC_PASSWORD"},
      {{"sync", "key-hash"}, "", "Derive this vault's `key_hash` without registering it\n\nThe server never sees a "
       "key, so it cannot compute this: only a holder of the password can. Prints the salt it used and the resulting "
       "hash, which is what `norv-server provision vault --key-hash` wants. For the break-glass path where an operator "
       "registers the vault by hand; `create-vault` does the same derivation and the registration together."},
      {{"sync", "enrol"}, "--server", "`https://api.norv.app`, or the `wss://…/v1/sync` endpoint"},
      {{"sync", "restore"}, "saved", "The saved version, vault-relative, as `norv sync resolved` prints it "
       "(`.norv/conflicts/<stamp>/<path>`)"},
      {{"spaces", "relocate"}, "--user", "The account whose registry to read: its id, or `local`"},
      {{"publish", "rollback"}, "version", "The site version to make live again\n\nAn explicit number, not \"the one "
       "before\": a device that has been away does not know what is live, and `norv publish status` lists what can be "
       "served. The server refuses a version it has no commit for."},
      {{"publish", "folder"}, "--full", "List every page and asset rather than the summary; needs --dry-run\n\n"
       "Declared as a requirement rather than ignored when it cannot apply: a flag that silently does nothing is worse "
       "than one that says why."},
      {{"publish", "views"}, "--days", "How many days of traffic to read"},
      {{"publish", "domain", "remove"}, "--yes", "Skip the confirmation\n\nFor a caller that has already asked in its "
       "own words — the desktop app shows it in a dialog — and for a script. A question asked into a pipe nobody is "
       "reading would simply hang."},
  };
  for (const auto& c : cases) {
    CLI::App* cmd = find(c.path);
    std::string where = joined(c.path) + " " + c.option;
    ASSERT_NE(cmd, nullptr) << where;
    if (std::string(c.option).empty()) {
      EXPECT_EQ(cmd->get_description(), c.text) << where;
    } else {
      const CLI::Option* o = cmd->get_option_no_throw(c.option);
      ASSERT_NE(o, nullptr) << where;
      EXPECT_EQ(o->get_description(), c.text) << where;
    }
  }
  EXPECT_EQ(find({"publish", "views"})->get_option("--days")->get_default_str(), "30");
  EXPECT_EQ(find({"publish", "rollback"})->get_option("version")->get_type_name(), "VERSION");
  EXPECT_EQ(find({"auth", "whoami"})->get_option("--server")->get_type_name(), "URL");
}

TEST(ServiceGrammar, ListingOrder) {
  auto root = make_root();
  auto names = [](CLI::App* a) {
    std::vector<std::string> out;
    for (auto* s : a->get_subcommands({})) out.push_back(s->get_name());
    return out;
  };
  auto options = [](CLI::App* a) {
    std::vector<std::string> out;
    for (auto* o : a->get_options([](const CLI::Option* o) { return o->get_name() != "--help" && o->get_name() != "-h"; }))
      out.push_back(o->get_name());
    return out;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(names(root->get_subcommand("sync")),
            (L{"status", "start", "stop", "create-vault", "key-hash", "enrol", "resolved", "restore"}));
  EXPECT_EQ(names(root->get_subcommand("auth")),
            (L{"signup", "login", "whoami", "logout", "forgot", "check-slug", "device-token", "checkout"}));
  EXPECT_EQ(names(root->get_subcommand("spaces")), (L{"list", "relocate"}));
  EXPECT_EQ(names(root->get_subcommand("publish")), (L{"create-site", "enrol", "plan", "push", "status", "folder",
                                                       "templates", "rollback", "views", "domain"}));
  EXPECT_EQ(names(root->get_subcommand("publish")->get_subcommand("domain")), (L{"list", "add", "remove", "recheck"}));
  EXPECT_EQ(options(root->get_subcommand("sync")->get_subcommand("create-vault")),
            (L{"--server", "--name", "--token-file", "--password-file", "--device-name", "--yes"}));
  EXPECT_EQ(options(root->get_subcommand("auth")->get_subcommand("checkout")),
            (L{"--server", "--plan", "--interval", "--token-file"}));
}
