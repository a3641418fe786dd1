// The `auth` tree: accounts need no vault. A password, token or one-time code is never an option
// value (argv is readable by every user through the process list); only the files holding them are.
#include "cli/app/grammar.hpp"
#include "cli/app/read.hpp"
#include "cli/app/service.hpp"

namespace norv::cli::app {

namespace {

// Shared by each auth command that acts for a signed-in account; `signup` and `login` take a
// password file instead. The readers below do not fall back to the variable themselves: with the
// option left out, the field is simply an empty optional.
const char* kTokenHelp = "Read the account token from this file instead of $NORV_ACCOUNT_TOKEN";

// Declares what read_credential_args reads. The ids `url`, `email` and `password_file` are plain
// strings that tie the two together and the compiler does not check them, so an id changed here
// has to change there too.
void add_credential_args(CLI::App& cmd) {
  svc::add_server_args(cmd);
  // Required because CredentialArgs::email is a plain string and cannot say "not given". The
  // password file is an optional path, so its absence can reach the handler.
  add_value(cmd, "email", "EMAIL", "The email address this account is identified by")->required();
  svc::add_path(cmd, "password_file", "PATH",
                svc::text({"Read the account password from this file instead of stdin",
                           "The same escape hatch `norv sync start` offers, for a script that cannot arrange a pipe. "
                           "Never a flag holding the password itself: argv is world-readable through `ps`."}));
}

// Options of `whoami` and `logout`, read back by read_session_args under the same two ids.
void add_session_args(CLI::App& cmd) {
  svc::add_server_args(cmd);
  svc::add_path(cmd, "token_file", "PATH", kTokenHelp);
}

// Serves both `signup` and `login`, so the result does not say which one was typed; read_auth adds
// that by wrapping it.
CredentialArgs read_credential_args(const CLI::App& c) {
  using A = CredentialArgs;
  // fields builds a callable from the id-to-member pairs, and it is applied to the subcommand at
  // once. The path passes its own reader, svc::read_opt_path, which gives nullopt when the option
  // has no text.
  return fields<A>(field("url", &A::url), field("email", &A::email),
                   field("password_file", &A::password_file, svc::read_opt_path))(c);
}

SessionArgs read_session_args(const CLI::App& c) {
  using A = SessionArgs;
  return fields<A>(field("url", &A::url), field("token_file", &A::token_file, svc::read_opt_path))(c);
}

}  // namespace

// Adds the subcommands to the caller's group and returns that group's address, so no ownership
// passes. Each name given to add_command needs a row with the same spelling in read_auth, and each
// id a matching field there.
CLI::App* add_auth_subcommands(CLI::App& group) {
  CLI::App* auth = &group;
  add_credential_args(*add_command(*auth, "signup", "Create an account and return a session"));
  add_credential_args(*add_command(*auth, "login", "Sign in and return a session"));
  add_session_args(*add_command(*auth, "whoami", "Who this token belongs to, with plan, storage and what it owns"));
  add_session_args(*add_command(*auth, "logout", "Invalidate this session on the server"));

  // Takes no token file, and ForgotArgs has no member for one: the address alone identifies the
  // account.
  auto* forgot = add_command(
      *auth, "forgot",
      svc::text({"Send a password-reset mail",
                 "Succeeds whether or not the address has an account. The server answers identically either way, "
                 "deliberately: anything else would make this an oracle for which addresses are registered."}));
  svc::add_server_args(*forgot);
  add_value(*forgot, "email", "EMAIL", "The address to send the reset link to")->required();

  auto* slug = add_command(*auth, "check-slug", "Whether a workspace slug can be claimed, and why not if it cannot");
  svc::add_server_args(*slug);
  add_value(*slug, "slug", "SLUG", "The workspace slug to test, e.g. `demo`")->required();
  svc::add_path(*slug, "token_file", "PATH", kTokenHelp);

  // The token file here holds the account token that the request is made with. It is not where the
  // newly minted device token is written.
  auto* device = add_command(
      *auth, "device-token",
      svc::text({"Mint a long-lived device token for `sync` and `publish`",
                 "A session is not a sync credential and the two cannot be merged. A session must expire — its value "
                 "is that a token lifted off a lost machine stops working — and a device token must not, because it "
                 "authenticates an unattended `norv sync start` and a background sync that needs a password retyped "
                 "every month is one that stops running.",
                 "So this is the step between signing in and syncing. Printed once: the server keeps only a SHA-256 "
                 "and cannot show it again."}));
  svc::add_server_args(*device);
  add_value(*device, "name", "NAME",
            svc::text({"What to call this device in the account's token list",
                       "A machine name is the useful thing here, because revoking is what the list exists for and "
                       "\"which one is the old laptop\" is the question being asked when somebody reads it."}))
      ->required();
  svc::add_path(*device, "token_file", "PATH", kTokenHelp);

  // Neither `plan` nor `interval` is marked required, and both land in optional strings. Bare
  // `checkout --server URL` therefore reads as plan == nullopt, which is how the handler can tell
  // the availability question from an order.
  auto* checkout = add_command(
      *auth, "checkout",
      svc::text({"Open a checkout session and print the provider's hosted page",
                 "With `--plan`, this asks the server to create a session for that plan and prints the URL to send "
                 "the buyer to. With no `--plan` it asks whether checkout is connected on this deployment at all and "
                 "creates nothing — which is the useful question while the payment provider is deferred, and the "
                 "one the desktop app asks before it offers a button.",
                 "Nothing here opens a browser. A command that launched one could not be run over ssh, and a "
                 "terminal is not a place a card number should ever be typed."}));
  svc::add_server_args(*checkout);
  add_value(
      *checkout, "plan", "PLAN",
      svc::text({"The plan to buy, as this deployment names it",
                 "Optional, and its absence is a question rather than a mistake: with no plan the server is asked "
                 "whether it can sell anything at all, which it answers from its own configuration before it looks at "
                 "the body. That is what makes this safe to call from a settings pane — a deployment with a provider "
                 "connected refuses an unnamed plan and mints no session, so asking costs nothing and leaves no "
                 "abandoned checkout behind.",
                 "There is no list of plan names here, because nothing in the API serves one: a plan's product id at "
                 "the provider exists only once an account there does. The string is forwarded and the server is the "
                 "authority on whether it sells it."}));
  // Free text as far as this declaration goes: the two words are named only in the help, and no
  // tie to `--plan` is declared.
  add_value(*checkout, "interval", "INTERVAL", "Billing interval for the plan: `month` or `year`");
  svc::add_path(*checkout, "token_file", "PATH", kTokenHelp);
  return auth;
}

// Turns the parsed group into one AuthCommand alternative. A new subcommand needs a branch in
// add_auth_subcommands, an alternative in the variant and a row here.
AuthCommand read_auth(const CLI::App& group) {
  // The first four rows wrap their result because the shared readers return a base record that
  // fits two commands. For `auth login`, read_credential_args yields CredentialArgs and the row
  // makes it auth::Login; without the wrapper nothing would separate it from a signup. The other
  // rows fill a record of their own, so fields can serve as the reader directly.
  return read_chosen<AuthCommand>(
      group,
      {{"signup", [](const CLI::App& c) { return auth::Signup{read_credential_args(c)}; }},
       {"login", [](const CLI::App& c) { return auth::Login{read_credential_args(c)}; }},
       {"whoami", [](const CLI::App& c) { return auth::Whoami{read_session_args(c)}; }},
       {"logout", [](const CLI::App& c) { return auth::Logout{read_session_args(c)}; }},
       {"forgot", fields<ForgotArgs>(field("url", &ForgotArgs::url), field("email", &ForgotArgs::email))},
       {"check-slug", fields<CheckSlugArgs>(field("url", &CheckSlugArgs::url), field("slug", &CheckSlugArgs::slug),
                                            field("token_file", &CheckSlugArgs::token_file, svc::read_opt_path))},
       {"device-token", fields<DeviceTokenArgs>(field("url", &DeviceTokenArgs::url), field("name", &DeviceTokenArgs::name),
                                                field("token_file", &DeviceTokenArgs::token_file, svc::read_opt_path))},
       {"checkout", fields<CheckoutArgs>(field("url", &CheckoutArgs::url), field("plan", &CheckoutArgs::plan),
                                         field("interval", &CheckoutArgs::interval),
                                         field("token_file", &CheckoutArgs::token_file, svc::read_opt_path))}});
}

}  // namespace norv::cli::app
