// The account client: sessions, the slug check, sites, hosted vaults, device tokens, checkout and the
// account reads, with the mapping of a refused account request.
#include "service/accounts.hpp"

#include <cstdlib>

#include "core/json/write.hpp"
#include "core/text/hex.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/write/read.hpp"
#include "service/config.hpp"

namespace norv::service::accounts {

using error::Error;
using json::Content;
using record::Need;
using record::Shape;

namespace {

// In each Shape below the need list runs parallel to the name list, and the setter's index is the
// position in both. Adding or moving a field means changing names, needs and setter together.
constexpr Need R = Need::Required, O = Need::Optional, D = Need::Defaulted;

// Absent, empty and whitespace-only text count as the same, so a refusal whose detail is "  " is
// treated as having none.
bool blank(const std::optional<std::string>& s) { return !s || text::trim_unicode_ws(*s).empty(); }

// Reads one entry of the site list in read_me(). The Shape is static, so it is built on the first
// call and shared by later ones.
SiteSummary read_site_summary(const Content& v) {
  static const Shape<SiteSummary> s{"struct SiteSummary", {"id", "workspace", "live_version", "url"}, {R, R, O, O},
                                    [](SiteSummary& o, size_t i, const Content& c) {
                                      switch (i) {
                                        case 0: o.id = record::uuid(c); break;
                                        case 1: o.workspace = record::text(c); break;
                                        case 2: o.live_version = record::i64(c); break;
                                        case 3: o.url = record::text(c); break;
                                      }
                                    }};
  return record::read(v, s);
}

// Used both for the vaults inside read_me() and for the list in read_listed(), so a change to the
// required fields affects both answers. created_at is kept as text and not parsed.
VaultSummary read_vault_summary(const Content& v) {
  static const Shape<VaultSummary> s{"struct VaultSummary",
                                     {"id", "name", "created_at", "used_bytes", "devices", "salt"},
                                     {R, R, R, R, R, R},
                                     [](VaultSummary& o, size_t i, const Content& c) {
                                       switch (i) {
                                         case 0: o.id = record::uuid(c); break;
                                         case 1: o.name = record::text(c); break;
                                         case 2: o.created_at = record::text(c); break;
                                         case 3: o.used_bytes = record::u64(c); break;
                                         case 4: o.devices = record::i64(c); break;
                                         case 5: o.salt = record::text(c); break;
                                       }
                                     }};
  return record::read(v, s);
}

SpaceOwner read_owner(const Content& v) {
  static const Shape<SpaceOwner> s{"struct SpaceOwner", {"account_id", "email", "display_name"}, {R, R, O},
                                   [](SpaceOwner& o, size_t i, const Content& c) {
                                     // The last branch takes each index that is not 0 or 1. A
                                     // fourth name would land in display_name unless it gets a
                                     // branch of its own.
                                     if (i == 0) o.account_id = record::uuid(c);
                                     else if (i == 1) o.email = record::text(c);
                                     else o.display_name = record::text(c);
                                   }};
  return record::read(v, s);
}

SpaceKey read_key(const Content& v) {
  static const Shape<SpaceKey> s{"struct SpaceKey", {"epoch", "wrapped"}, {R, R}, [](SpaceKey& o, size_t i, const Content& c) {
                                   if (i == 0) o.epoch = record::u32(c);
                                   else o.wrapped = record::text(c);
                                 }};
  return record::read(v, s);
}

SpaceMember read_member(const Content& v) {
  static const Shape<SpaceMember> s{"struct SpaceMember",
                                    {"account_id", "email", "display_name", "role", "has_key"},
                                    {R, R, O, R, D},
                                    [](SpaceMember& o, size_t i, const Content& c) {
                                      switch (i) {
                                        case 0: o.account_id = record::uuid(c); break;
                                        case 1: o.email = record::text(c); break;
                                        case 2: o.display_name = record::text(c); break;
                                        case 3: o.role = record::text(c); break;
                                        case 4: o.has_key = record::boolean(c); break;
                                      }
                                    }};
  return record::read(v, s);
}

// The owner, the keys and the members are read by their own readers, so an error in one nested
// entry fails the listing. `wrapped` may be absent here, while each entry of `keys` must have its
// own.
SpaceListing read_listing(const Content& v) {
  static const Shape<SpaceListing> s{"struct SpaceListing",
                                     {"id", "name", "role", "owner", "epoch", "wrapped", "keys", "members"},
                                     {R, R, R, R, R, O, D, D},
                                     [](SpaceListing& o, size_t i, const Content& c) {
                                       switch (i) {
                                         case 0: o.id = record::uuid(c); break;
                                         case 1: o.name = record::text(c); break;
                                         case 2: o.role = record::text(c); break;
                                         case 3: o.owner = read_owner(c); break;
                                         case 4: o.epoch = record::u32(c); break;
                                         case 5: o.wrapped = record::text(c); break;
                                         case 6: o.keys = record::list(c, read_key); break;
                                         case 7: o.members = record::list(c, read_member); break;
                                       }
                                     }};
  return record::read(v, s);
}

// Builds a request body in the order given. A member without a value is left out altogether, not
// written as null: an email with an unset totp gives an object with the email alone. An empty
// string does count as a value and is written. The views need to live only until the return, as
// the result owns its text.
std::string pretty_strings(std::initializer_list<std::pair<std::string_view, std::optional<std::string_view>>> members) {
  json::PrettyWriter w;
  w.begin_object();
  for (const auto& [k, v] : members)
    if (v) w.field_str(k, *v);
  w.end_object();
  return w.take();
}

// send() puts one slash between server and path, so the server's own trailing slashes go: " host//
// " becomes "host". Whitespace is trimmed first, or it would hide those slashes.
std::string trim_server(std::string_view s) {
  s = text::trim_unicode_ws(s);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// All four fields are required, so a session without, say, `verified` is an error and not a guess.
// expires_at stays text as the server wrote it.
Session read_session(const Content& v) {
  static const Shape<Session> s{"struct Session", {"token", "expires_at", "account_id", "verified"}, {R, R, R, R},
                                [](Session& o, size_t i, const Content& c) {
                                  switch (i) {
                                    case 0: o.token = record::text(c); break;
                                    case 1: o.expires_at = record::text(c); break;
                                    case 2: o.account_id = record::uuid(c); break;
                                    case 3: o.verified = record::boolean(c); break;
                                  }
                                }};
  return record::read(v, s);
}

// `reason` may be absent; `ok` alone is enough for an answer.
SlugCheck read_slug_check(const Content& v) {
  static const Shape<SlugCheck> s{"struct SlugCheck", {"ok", "reason"}, {R, O}, [](SlugCheck& o, size_t i, const Content& c) {
                                    if (i == 0) o.ok = record::boolean(c);
                                    else o.reason = record::text(c);
                                  }};
  return record::read(v, s);
}

// `url` is the optional one: a created site may come back without it, so callers have to cope with
// that.
CreatedSite read_created_site(const Content& v) {
  static const Shape<CreatedSite> s{"struct CreatedSite", {"site_id", "workspace", "url"}, {R, R, O},
                                    [](CreatedSite& o, size_t i, const Content& c) {
                                      if (i == 0) o.site_id = record::uuid(c);
                                      else if (i == 1) o.workspace = record::text(c);
                                      else o.url = record::text(c);
                                    }};
  return record::read(v, s);
}

CreatedVault read_created_vault(const Content& v) {
  static const Shape<CreatedVault> s{"struct CreatedVault", {"vault_id", "name", "salt"}, {R, R, R},
                                     [](CreatedVault& o, size_t i, const Content& c) {
                                       if (i == 0) o.vault_id = record::uuid(c);
                                       else if (i == 1) o.name = record::text(c);
                                       else o.salt = record::text(c);
                                     }};
  return record::read(v, s);
}

CreatedToken read_created_token(const Content& v) {
  static const Shape<CreatedToken> s{"struct CreatedToken", {"token", "name"}, {R, R},
                                     [](CreatedToken& o, size_t i, const Content& c) {
                                       if (i == 0) o.token = record::text(c);
                                       else o.name = record::text(c);
                                     }};
  return record::read(v, s);
}

// With a single field the index carries no information, so the setter ignores it; a second field
// would need a test on it.
CheckoutSession read_checkout(const Content& v) {
  static const Shape<CheckoutSession> s{"struct CheckoutSession", {"url"}, {R},
                                        [](CheckoutSession& o, size_t, const Content& c) { o.url = record::text(c); }};
  return record::read(v, s);
}

// The two lists, two_step and recovery_codes_left fall back to defaults, and verified_at and
// display_name may be absent, so an answer without them still reads. The identity, plan and byte
// counts are required.
Me read_me(const Content& v) {
  static const Shape<Me> s{"struct Me",
                           {"account_id", "email", "verified", "verified_at", "plan", "quota_bytes", "used_bytes", "vaults",
                            "sites", "display_name", "two_step", "recovery_codes_left"},
                           {R, R, R, O, R, R, R, D, D, O, D, D},
                           [](Me& o, size_t i, const Content& c) {
                             switch (i) {
                               case 0: o.account_id = record::uuid(c); break;
                               case 1: o.email = record::text(c); break;
                               case 2: o.verified = record::boolean(c); break;
                               case 3: o.verified_at = record::text(c); break;
                               case 4: o.plan = record::text(c); break;
                               case 5: o.quota_bytes = record::u64(c); break;
                               case 6: o.used_bytes = record::u64(c); break;
                               case 7: o.vaults = record::list(c, read_vault_summary); break;
                               case 8: o.sites = record::list(c, read_site_summary); break;
                               case 9: o.display_name = record::text(c); break;
                               case 10: o.two_step = record::boolean(c); break;
                               case 11: o.recovery_codes_left = record::i64(c); break;
                             }
                           }};
  return record::read(v, s);
}

// The local struct serves only to unwrap the answer's one member. An answer without "spaces" reads
// as an empty list and is not an error.
std::vector<SpaceListing> read_spaces(const Content& v) {
  struct Listed {
    std::vector<SpaceListing> spaces;
  };
  static const Shape<Listed> s{"struct SpacesListed", {"spaces"}, {D},
                               [](Listed& o, size_t, const Content& c) { o.spaces = record::list(c, read_listing); }};
  return record::read(v, s).spaces;
}

// Written by hand because one member goes by three names. It also takes the positional form, an
// array with the list as its single element: [[a, b]] gives two vaults, while [a, b] is refused
// for its length of 2.
std::vector<VaultSummary> read_listed(const Content& v) {
  // "vaults" and "sites" are further names of "items".
  if (v.is_object()) {
    const Content* items = nullptr;
    for (const auto& [k, m] : v.members) {
      if (k != "items" && k != "vaults" && k != "sites") continue;
      // The names stand for one member, so an object with both "items" and "vaults" is refused as
      // a duplicate although its keys differ. Other keys are skipped.
      if (items) record::duplicate("items");
      items = &m;
    }
    // This call must not return, since `items` is dereferenced on the next line.
    if (!items) record::missing("items");
    return record::list(*items, read_vault_summary);
  }
  if (v.is_array()) {
    if (v.items.size() != 1) record::wrong_length(v.items.size(), "struct Listed", 1);
    return record::list(v.items[0], read_vault_summary);
  }
  // Reached for values that are neither object nor array; the function is declared noreturn, so no
  // return value is needed here.
  proto::invalid_type(v, "struct Listed");
}

// A display name of only spaces counts as none and the email is shown instead. Otherwise the name
// is returned trimmed, so the label can differ from the stored field.
std::string SpaceMember::label() const {
  if (display_name) {
    std::string_view t = text::trim_unicode_ws(*display_name);
    if (!t.empty()) return std::string(t);
  }
  return email;
}

// Both fields are optional, so an empty object reads well and leaves the caller to fill in. Text
// that cannot be read raises JsonReadError, which both callers catch. The lambda can use the Shape
// without a capture because it is static.
RefusalBody read_refusal_body(std::string_view body) {
  static const Shape<RefusalBody> s{"struct RefusalBody", {"error", "detail"}, {O, O},
                                    [](RefusalBody& o, size_t i, const Content& c) {
                                      if (i == 0) o.error = record::text(c);
                                      else o.detail = record::text(c);
                                    }};
  return record::decode(body, [](const Content& c) { return record::read(c, s); });
}

// Builds the error and returns it; the callers throw. An unreadable body leaves `b` empty, so the
// excerpt of the body becomes the code. The server's own detail goes before the advice written
// here: a 409 with only an error "x" gives code "x" with the advice, and with a detail it gives
// that detail.
Error account_refusal(uint16_t status, std::string_view body, bool authenticated) {
  RefusalBody b;
  try {
    b = read_refusal_body(body);
  } catch (const json::JsonReadError&) {
  }
  std::string code = blank(b.error) ? transport::body_excerpt(body) : *b.error;
  std::optional<std::string> detail = blank(b.detail) ? std::nullopt : b.detail;
  // Tested before the detail, so a status of 500 or more becomes a server error even when the body
  // explains itself. checkout() handles such bodies before it calls this.
  if (status >= 500) return Error::server(status, detail ? *detail : transport::body_excerpt(body));
  if (detail) return Error::refused(code, *detail);
  std::string d;
  // The same 403 has two meanings: on a call made with a token the token is at fault, on a sign-in
  // the email and password are. The status cannot tell them apart, so the caller says which it
  // was.
  if (status == 403 && authenticated)
    d = "the account token was refused: missing, expired or unknown. Run `norv auth login` and set $NORV_ACCOUNT_TOKEN "
        "to the token it prints, or pass --token-file.";
  else if (status == 403)
    d = "that email address and password do not match an account. The server answers identically for an unknown address "
        "and a wrong password, deliberately, so this cannot tell you which it was.";
  else if (status == 409)
    d = "that email address already has an account. Sign in with `norv auth login`, or use `norv auth forgot` if the "
        "password is lost.";
  else if (status == 429)
    d = "too many attempts in too short a time. Wait a minute and try again.";
  else
    d = "the server refused the request with HTTP " + std::to_string(status) + " and no explanation";
  return Error::refused(code, d);
}

// A token file, when named, is the only source: the environment is not consulted even if the file
// turns out to be empty. Trimming removes the newline that usually ends such a file, which would
// otherwise end up in the Authorization header.
std::string resolve_token(const std::optional<std::string>& token_file) {
  std::string token;
  if (token_file) {
    try {
      token = std::string(text::trim_unicode_ws(write::read_utf8_named(*token_file)));
    } catch (const norv::error::Error& e) {
      // Reading raises the core error type; it is wrapped so that callers see this layer's Error.
      throw Error::core(e);
    }
    // The second argument names the token's source, here the file and below the variable.
    config::check_token(token, "token file " + norv::error::display_path(*token_file));
  } else if (const char* v = std::getenv("NORV_ACCOUNT_TOKEN"); v && text::valid_utf8(v)) {
    // A variable that is not valid UTF-8 does not get here and counts as unset, so the result is
    // the missing-token error below.
    token = std::string(text::trim_unicode_ws(v));
    config::check_token(token, "$NORV_ACCOUNT_TOKEN");
  }
  if (token.empty()) throw Error::no_account_token();
  return token;
}

// Bodies that hold a password, a one-time code or a key's hash.
constexpr bool kSecret = true;

// The authorization is stored as the complete header value, or nothing for an anonymous client.
// The server is trimmed once here, and send() relies on that.
AccountClient::AccountClient(std::string_view server, std::optional<std::string> authorization, agent::Options options)
    : server_(trim_server(server)), authorization_(std::move(authorization)), agent_(agent::http_agent(options)) {}

AccountClient AccountClient::anonymous(std::string_view server, agent::Options options) {
  return AccountClient(server, std::nullopt, options);
}
// The token goes into the header as given, so it has to be trimmed already, as resolve_token()
// does.
AccountClient AccountClient::with_token(std::string_view server, std::string_view token, agent::Options options) {
  return AccountClient(server, "Bearer " + std::string(token), options);
}

// Performs the exchange and returns the answer whatever its status; judging the status is left to
// call(), or to checkout(), which has its own rule.
transport::Answer AccountClient::send(const char* method, std::string_view path, std::optional<std::string> body,
                                      bool with_auth, bool secret) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // The server has no trailing slash and the path no leading one by now, so "/v1/me" and "v1/me"
  // give the same address. with_auth can hold the header back even on a client that has a token.
  agent::Request r{method, server_ + "/" + std::string(path), with_auth ? authorization_ : std::nullopt, std::nullopt,
                   std::move(body), secret};
  // The content type is set only with a body, so a GET goes out without one.
  if (r.body) r.content_type = transport::kJson;
  return transport::exchange(agent_, r);
}

// Adds the status check to send(): what is not a success is thrown, so callers can decode the
// answer directly. The two flags are independent: `authenticated` only picks the wording of a 403,
// while `with_auth` decides whether the header is sent.
transport::Answer AccountClient::call(const char* method, std::string_view path, std::optional<std::string> body,
                                      bool authenticated, bool with_auth, bool secret) {
  transport::Answer a = send(method, path, std::move(body), with_auth, secret);
  if (!transport::success(a.status)) throw account_refusal(a.status, a.text, authenticated);
  return a;
}

// The caller's path picks the endpoint; the body has the same form for each. Without a one-time
// code the totp member is left out. A 403 is worded as a wrong email or password, because
// `authenticated` is false, although a header the client holds is still sent.
Session AccountClient::open_session(std::string_view path, std::string_view email, std::string_view password,
                                    const std::optional<std::string>& totp) {
  std::optional<std::string_view> code;
  if (totp) code = *totp;
  return transport::decode(
      call("POST", path, pretty_strings({{"email", email}, {"password", password}, {"totp", code}}), false, true, kSecret),
      read_session);
}

// Sent without the authorization header, even by a client that has one. The answer's body is
// dropped, but a refusal still throws.
void AccountClient::forgot(std::string_view email) {
  call("POST", "v1/auth/password/forgot", pretty_strings({{"email", email}}), false, false);
}

// There is nothing to say in the body; the empty object makes it a JSON request with a content
// type. The session is identified by the header alone.
void AccountClient::logout() { call("POST", "v1/auth/logout", std::string("{}")); }

SlugCheck AccountClient::check_slug(std::string_view slug) {
  // Encoding keeps a character such as & or # in the slug from ending the query value early. The
  // trim comes first, or the outer spaces would be encoded and sent as part of the slug.
  std::string path = "v1/workspaces/check?slug=" + text::percent_encode(text::trim_unicode_ws(slug));
  return transport::decode(call("GET", path, std::nullopt), read_slug_check);
}

CreatedSite AccountClient::create_site(std::string_view workspace) {
  return transport::decode(call("POST", "v1/sites", pretty_strings({{"workspace", workspace}})), read_created_site);
}

// Sends the hash and the salt as the caller's text, without checking or converting them. The
// request is marked secret because of the key's hash.
CreatedVault AccountClient::create_vault(std::string_view name, std::string_view key_hash, std::string_view salt) {
  return transport::decode(
      call("POST", "v1/vaults", pretty_strings({{"name", name}, {"key_hash", key_hash}, {"salt", salt}}), true, true,
           kSecret),
      read_created_vault);
}

// The totp member is present only when a code was given. `code` is a view into the caller's
// string, which outlives the call, so nothing is copied before the body is built.
CreatedToken AccountClient::create_device_token(std::string_view name, const std::optional<std::string>& totp) {
  std::optional<std::string_view> code;
  if (totp) code = *totp;
  return transport::decode(call("POST", "v1/tokens", pretty_strings({{"name", name}, {"totp", code}}), true, true, kSecret),
                           read_created_token);
}

// Uses send() and not call(), because a failure of 500 or more that names an error is to be
// reported as a refusal here, where account_refusal() would make it a server error. A blank
// interval is left out of the body; a blank plan is still sent, as an empty string.
CheckoutSession AccountClient::checkout(std::string_view plan, std::string_view interval) {
  std::string_view p = text::trim_unicode_ws(plan), iv = text::trim_unicode_ws(interval);
  std::optional<std::string_view> ivo;
  if (!iv.empty()) ivo = iv;
  transport::Answer a = send("POST", "v1/checkout", pretty_strings({{"plan", p}, {"interval", ivo}}));
  if (!transport::success(a.status)) {
    if (a.status >= 500) {
      try {
        RefusalBody b = read_refusal_body(a.text);
        // A 503 whose body has only the error "x" becomes a refusal with code "x" and a detail
        // that names HTTP 503. The catch below takes only JsonReadError, so this throw passes it;
        // a blank or unreadable error falls through to account_refusal().
        if (!blank(b.error))
          throw Error::refused(*b.error, blank(b.detail) ? "the server refused checkout with HTTP " + std::to_string(a.status) +
                                                               " and no detail"
                                                         : *b.detail);
      } catch (const json::JsonReadError&) {
      }
    }
    throw account_refusal(a.status, a.text, true);
  }
  return transport::decode(a, read_checkout);
}

Me AccountClient::me() { return transport::decode(call("GET", "v1/me", std::nullopt), read_me); }
std::vector<SpaceListing> AccountClient::spaces() {
  return transport::decode(call("GET", "v1/spaces", std::nullopt), read_spaces);
}
// Goes through read_listed(), so the answer may name its list "items", "vaults" or "sites".
std::vector<VaultSummary> AccountClient::vaults() {
  return transport::decode(call("GET", "v1/vaults", std::nullopt), read_listed);
}

}  // namespace norv::service::accounts
