// `norv auth`: one request to the account service per subcommand, the result on standard output.
// No vault is needed and nothing is written. Session and device tokens are the result and go to
// standard output only; no error message carries one.
#include "cli/commands/auth.hpp"

#include <cstdio>
#include <variant>

#include "cli/commands/handlers.hpp"
#include "cli/commands/secret.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/runtime/errors.hpp"
#include "core/text/trim.hpp"

namespace norv::cli::commands {

namespace auth {

namespace accounts = service::accounts;
using ServiceError = service::error::Error;

std::string check_email(std::string_view text) {
  std::string_view t = text::trim_unicode_ws(text);
  size_t at = t.find('@');
  // The npos test has to come first. Without it, at + 1 would wrap round to 0 and the dot would be
  // searched for in the whole text, letting "example.com" through.
  if (at == std::string_view::npos || at == 0 || t.find('.', at + 1) == std::string_view::npos)
    throw runtime::invalid_error("email", "`" + std::string(t) + "` is not an email address");
  return std::string(t);
}

// Counts characters instead of bytes, so an accented letter is not credited as two. Ten characters
// pass and nine throw. It does no trimming of its own; the caller hands over the password in its
// final form. Only signup calls this, so login never turns away an existing password for its
// length.
void check_new_password(std::string_view trimmed) {
  size_t n = output::char_count(trimmed);
  if (n >= kMinPasswordChars) return;
  throw runtime::invalid_error(
      "password", "an account password is at least " + std::to_string(kMinPasswordChars) + " characters; this one is " +
                      std::to_string(n) +
                      ". Length is the only rule — no character classes, because a rule that forces a symbol into a "
                      "short password buys less than two more words.");
}

// Shared by login and device-token, the two requests that can be turned down for lack of a
// one-time code. The service's own code, such as "totp_required", is kept in the error so that a
// calling program can ask for the code and try again; any other failure loses that distinction.
Error map_two_step_refusal(const ServiceError& e) {
  if (e.kind() == service::error::Kind::Refused && (e.second() == "totp_required" || e.second() == "totp_invalid"))
    return runtime::refusal_error(e.second(), e.text());
  return e.into_core("auth");
}

// Builds the whole text without printing or sending anything, so it can be checked from a
// hand-made Me. Labels are padded to ten columns, the same width session_lines uses.
std::string whoami_text(const accounts::Me& me) {
  std::string out = "email     " + me.email + "  (";
  // Three states are told apart: not verified, verified with no recorded time, and verified at a
  // known time. The second needs its own branch because verified_at is dereferenced in the third.
  if (!me.verified) out += "unconfirmed";
  else if (!me.verified_at) out += "confirmed";
  else out += "confirmed " + *me.verified_at;
  out += ")\n";
  out += "account   " + me.account_id.to_text() + "\n";
  out += "plan      " + me.plan + "\n";
  // A quota of 0 means no limit, and this test also keeps the division below from dividing by
  // zero. With 512 of 2048 bytes used the percentage prints as 25; an account over its quota shows
  // more than 100.
  if (me.quota_bytes != 0) {
    char pct[64];
    std::snprintf(pct, sizeof pct, "%.0f",
                  static_cast<double>(me.used_bytes) / static_cast<double>(me.quota_bytes) * 100.0);
    out += "storage   " + output::format_size(me.used_bytes) + " of " + output::format_size(me.quota_bytes) + " used (" +
           pct + "%)\n";
  } else {
    out += "storage   " + output::format_size(me.used_bytes) + " used, no limit\n";
  }
  if (!me.vaults.empty()) {
    out += "\nvaults\n";
    for (const auto& v : me.vaults) {
      out += "  " + output::pad_to_width(v.name, 24) + "  " + output::pad_to_width(output::format_size(v.used_bytes), 10) +
             "  " + (v.devices == 1 ? std::string("1 device has pushed") : std::to_string(v.devices) + " devices have pushed") +
             "\n";
    }
  } else {
    // An empty vault list prints the command to run next, whereas an empty site list further down
    // leaves its section out altogether.
    out += "\nNo vaults on the server yet:\n  norv sync create-vault --server <URL> --name \"My vault\"\n";
  }
  if (!me.sites.empty()) {
    out += "\nsites\n";
    for (const auto& s : me.sites) {
      std::string version = s.live_version ? "v" + std::to_string(*s.live_version) : "nothing live";
      // The version is padded only when an address follows it, so lines without one carry no
      // trailing spaces.
      if (s.url) out += "  " + output::pad_to_width(s.workspace, 24) + "  " + output::pad_to_width(version, 12) + "  " + *s.url + "\n";
      else out += "  " + output::pad_to_width(s.workspace, 24) + "  " + version + "\n";
    }
  }
  return out;
}

namespace {

// Serves both signup and login. An empty optional means no password came in, and that ends the
// command before a client is created. The password is passed on exactly as read_secret_input
// returned it.
std::string password_of(const app::CredentialArgs& a) {
  auto pw = read_secret_input("password", a.password_file);
  if (pw) return *pw;
  throw runtime::invalid_error(
      "password",
      "no password arrived on stdin. Nothing here reads one from a terminal prompt, because this binary cannot turn "
      "terminal echo off and an echoed password ends up in a scrollback and in the next support transcript.\n"
      "  Pipe it without echoing or recording it:\n"
      "    read -rs PW && printf %s \"$PW\" | norv auth login --server <URL> --email <YOU>\n"
      "  Or name a file:\n"
      "    norv auth login --server <URL> --email <YOU> --password-file <PATH>");
}

// Keeps "no file named" as an empty optional, so that resolve_token can tell it from a named path.
std::optional<std::string> path_text(const std::optional<app::Path>& p) {
  if (!p) return std::nullopt;
  return p->string();
}

// Used by the subcommands that act on an existing session; signup, login and forgot use an
// anonymous client instead. The token is resolved first, so a failure there is reported as an
// "auth" error before any client exists.
accounts::AccountClient session_client(const std::string& url, const std::optional<app::Path>& token_file) {
  std::string token;
  try {
    token = accounts::resolve_token(path_text(token_file));
  } catch (const ServiceError& e) {
    throw e.into_core("auth");
  }
  return accounts::AccountClient::with_token(url, token);
}

// Runs one request, mapping a failure of the client into the error the user sees.
template <class F>
auto ask(F f) {
  // The return type follows the callback, so the same wrapper serves a Session, a Me or a
  // SlugCheck. Only ServiceError is translated; other exceptions pass through untouched. Login,
  // device-token and checkout have their own try blocks because they must keep certain refusals
  // distinct.
  try {
    return f();
  } catch (const ServiceError& e) {
    throw e.into_core("auth");
  }
}

void print_token_result(const accounts::Session& s) {
  output::print_record([&](json::PrettyWriter& w) {
    w.begin_object();
    w.field_str("token", s.token);
    w.field_str("expires_at", s.expires_at);
    w.field_str("account_id", s.account_id.to_text());
    w.field_bool("verified", s.verified);
    w.end_object();
  });
}

std::string session_lines(const accounts::Session& s) {
  return "account   " + s.account_id.to_text() + "\ntoken     " + s.token + "\nexpires   " + s.expires_at + "\n";
}

// The JSON form carries more than whoami_text shows, including ids, salts, the two-step state and
// the remaining recovery codes, and gives sizes as plain byte counts. The writer streams its
// output, so each begin call needs its matching end and the order of calls is the order of the
// keys.
void print_me(const accounts::Me& me) {
  output::print_record([&](json::PrettyWriter& w) {
    w.begin_object();
    w.field_str("account_id", me.account_id.to_text());
    w.field_str("email", me.email);
    w.field_bool("verified", me.verified);
    w.field_opt_str("verified_at", me.verified_at);
    w.field_str("plan", me.plan);
    w.field_u64("quota_bytes", me.quota_bytes);
    w.field_u64("used_bytes", me.used_bytes);
    w.field("vaults");
    w.begin_array();
    for (const auto& v : me.vaults) {
      w.begin_item();
      w.begin_object();
      w.field_str("id", v.id.to_text());
      w.field_str("name", v.name);
      w.field_str("created_at", v.created_at);
      w.field_u64("used_bytes", v.used_bytes);
      w.field_i64("devices", v.devices);
      w.field_str("salt", v.salt);
      w.end_object();
    }
    w.end_array();
    w.field("sites");
    w.begin_array();
    for (const auto& s : me.sites) {
      w.begin_item();
      w.begin_object();
      w.field_str("id", s.id.to_text());
      w.field_str("workspace", s.workspace);
      // The key is written first and then either a number or null, so a reader finds live_version
      // in each site even when nothing is live.
      w.field("live_version");
      if (s.live_version) w.i64(*s.live_version);
      else w.null();
      w.field_opt_str("url", s.url);
      w.end_object();
    }
    w.end_array();
    w.field_opt_str("display_name", me.display_name);
    w.field_bool("two_step", me.two_step);
    w.field_i64("recovery_codes_left", me.recovery_codes_left);
    w.end_object();
  });
}

// Visitor with one overload per auth subcommand. Each checks its local input, builds a client,
// makes one request and prints either JSON or text; failures leave as exceptions, so nothing is
// printed as a result unless the request succeeded. An alternative of AuthCommand that no overload
// accepts stops the build at std::visit.
struct Run {
  bool json;

  // The address is checked before standard input is read, and the length of the password before
  // the request is made, so a mistake in either costs no round trip.
  void operator()(const app::auth::Signup& a) const {
    std::string email = check_email(a.email);
    std::string password = password_of(a);
    check_new_password(password);
    auto client = accounts::AccountClient::anonymous(a.url);
    accounts::Session s = ask([&] { return client.open_session("v1/auth/signup", email, password, std::nullopt); });
    if (json) return print_token_result(s);
    output::write_stdout("account created for " + email + "\n" + session_lines(s) +
                         "\nCheck your inbox: the address is unconfirmed until you follow the link.\n"
                         "Then, to put a vault on the server:\n"
                         "  export NORV_ACCOUNT_TOKEN=" + s.token + "\n"
                         "  norv sync create-vault --server " + a.url + " --name \"My vault\"\n");
  }

  void operator()(const app::auth::Login& a) const {
    std::string email = check_email(a.email);
    std::string password = password_of(a);
    auto client = accounts::AccountClient::anonymous(a.url);
    accounts::Session s;
    // Does not go through ask(), which would flatten the two-step refusals into a general "auth"
    // error.
    try {
      s = client.open_session("v1/auth/login", email, password, std::nullopt);
    } catch (const ServiceError& e) {
      throw map_two_step_refusal(e);
    }
    if (json) return print_token_result(s);
    std::string out = "signed in as " + email + "\n" + session_lines(s);
    // An unconfirmed address does not block signing in: the token has already been added to the
    // output, and this only appends a reminder. JSON callers get the same fact from the "verified"
    // field.
    if (!s.verified) out += "\nThis address is still unconfirmed — check your inbox for the link.\n";
    output::write_stdout(out);
  }

  void operator()(const app::auth::Whoami& a) const {
    auto client = session_client(a.url, a.token_file);
    accounts::Me me = ask([&] { return client.me(); });
    if (json) return print_me(me);
    output::write_stdout(whoami_text(me));
  }

  // The request ends the session on the server, but a process cannot change the environment of the
  // shell that started it. That is why the text tells the user to unset the variable.
  void operator()(const app::auth::Logout& a) const {
    auto client = session_client(a.url, a.token_file);
    ask([&] { client.logout(); return 0; });
    if (json) return output::print_json(json::Value::object());
    output::write_stdout("this session is no longer valid\nunset NORV_ACCOUNT_TOKEN, or replace it with `norv auth login`\n");
  }

  void operator()(const app::ForgotArgs& a) const {
    std::string email = check_email(a.email);
    auto client = accounts::AccountClient::anonymous(a.url);
    // The reply is worded conditionally and is the same for any address the service accepts, so
    // the output does not tell whether an account exists.
    ask([&] { client.forgot(email); return 0; });
    if (json) return output::print_json(json::Value::object());
    output::write_stdout("if " + email + " has an account, a reset link is on its way\n\n"
                         "The link resets the account password, which is the one that signs you in.\n"
                         "It cannot reset a vault password: nobody can, including us.\n");
  }

  // A slug that is taken is an answer, not a failure: the command returns normally with ok set to
  // false. In JSON, "reason" is present in both cases and is null when the service gave none.
  void operator()(const app::CheckSlugArgs& a) const {
    auto client = session_client(a.url, a.token_file);
    accounts::SlugCheck c = ask([&] { return client.check_slug(a.slug); });
    if (json) {
      json::Value v = json::Value::object();
      v["ok"] = c.ok;
      v["reason"] = c.reason ? json::Value(*c.reason) : json::Value(nullptr);
      return output::print_json(v);
    }
    std::string slug(text::trim_unicode_ws(a.slug));
    if (c.ok) output::write_stdout(slug + " is available\n");
    else if (c.reason) output::write_stdout(slug + " is not available: " + *c.reason + "\n");
    else output::write_stdout(slug + " is not available\n");
  }

  void operator()(const app::DeviceTokenArgs& a) const {
    auto client = session_client(a.url, a.token_file);
    // The one-time code comes from standard input, so it stays out of the command line. Having
    // none is not an error at this point: the request is sent regardless, and a service that wants
    // a code answers with a refusal that map_two_step_refusal preserves.
    std::optional<std::string> code = first_nonblank_line(read_secret_input("code", std::nullopt).value_or(""));
    std::string name(text::trim_unicode_ws(a.name));
    accounts::CreatedToken t;
    try {
      t = client.create_device_token(name, code);
    } catch (const ServiceError& e) {
      throw map_two_step_refusal(e);
    }
    if (json) {
      json::Value v = json::Value::object();
      v["token"] = t.token;
      v["name"] = t.name;
      return output::print_json(v);
    }
    output::write_stdout("device token for " + t.name + "\n" + t.token +
                         "\n\n"
                         "This is the only copy — the server keeps only a hash of it. Store it now;\n"
                         "if it is lost, mint another and this one can be revoked.\n\n"
                         "It is what `sync` and `publish` authenticate with:\n"
                         "  NORV_SYNC_TOKEN=" + t.token + "\n\n"
                         "Unlike the session from `auth login`, it does not expire — which is the\n"
                         "point, because an unattended `norv sync start` cannot retype a password.\n");
  }

  void operator()(const app::CheckoutArgs& a) const {
    auto client = session_client(a.url, a.token_file);
    accounts::CheckoutSession s;
    try {
      // A plan or interval that was not given is sent as an empty string, leaving the choice or
      // the refusal to the service.
      s = client.checkout(a.plan.value_or(""), a.interval.value_or(""));
    } catch (const ServiceError& e) {
      // Wider than map_two_step_refusal: here any refusal keeps its code, not just the two about
      // one-time codes.
      if (e.kind() == service::error::Kind::Refused) throw runtime::refusal_error(e.second(), e.text());
      throw e.into_core("auth");
    }
    if (json) {
      json::Value v = json::Value::object();
      v["url"] = s.url;
      return output::print_json(v);
    }
    output::write_stdout(s.url +
                         "\n\nThat is the payment provider's own hosted page. Open it in a browser;\n"
                         "nothing here opens it for you, so this command is safe to run over ssh.\n");
  }
};

}  // namespace

}  // namespace auth

// The cast views the command as its underlying std::variant by reference, so nothing is copied.
// The vault root is accepted to match the other handlers and left unnamed because no auth
// subcommand uses it.
void run_auth(const app::Cli& cli, const app::AuthCommand& cmd, const std::string&) {
  std::visit(auth::Run{cli.json}, static_cast<const app::AuthCommand::variant&>(cmd));
}

}  // namespace norv::cli::commands
