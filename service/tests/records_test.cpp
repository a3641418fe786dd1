// Reading the service's reply records, and the refusal maps of the account and domain clients.
#include <gtest/gtest.h>

#include <functional>

#include "service/accounts.hpp"
#include "service/client.hpp"
#include "service/domains.hpp"

namespace norv::service {
namespace {

using error::Kind;
// Feeds hand-written JSON and HTTP statuses to the reply readers and refusal maps, without a
// server. read_error turns a reader's outcome into a string, so the record tests are tables of
// reader, text and expected message, where an empty message means the text must read. The refusal
// tests compare the error kind and the whole message, since the wording tells the user what to do
// next. The remaining tests pin request bodies byte for byte and the small rules for labels,
// hostnames and stale origins.
const std::string U = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string H = std::string(64, 'a');

// The reader's message for `text`, or "" when it reads.
template <class F>
std::string read_error(const std::string& text, F f) {
  try {
    record::decode(text, f);
    return "";
  } catch (const json::JsonReadError& e) {
    return e.bare();
  }
}

TEST(PublishRecords, Cases) {
  using R = std::function<void(const json::Content&)>;
  // The records read are thrown away, because these tables ask just whether a text reads and, if
  // not, why.
  R plan = [](const json::Content& c) { read_plan_accepted(c); };
  R status = [](const json::Content& c) { read_site_status(c); };
  R rolled = [](const json::Content& c) { read_rolled_back(c); };
  struct Case {
    R read;
    std::string text, error;
  };
  // Holds the SiteStatus fields up to public_count and stops before gated_count, so one case can
  // add it and another can show that it is required.
  std::string st = R"("site_id":")" + U + R"(","workspace":"w","acl_version":1,"page_count":2,"public_count":1)";
  // A hash needs 64 hex digits of either case: 63 fail on length, and 63 plus a g fail on content.
  // An unknown key such as new is skipped whatever it holds. RolledBack may leave out its second
  // field as an object, but the array form must have both elements.
  for (const auto& c : std::vector<Case>{
           {plan, R"({"version":3,"need":[")" + std::string(64, 'A') + R"("],"need_bytes":5})", ""},
           {plan, R"({"version":3,"need":[")" + std::string(63, 'a') + R"("],"need_bytes":5})",
            "expected 64 hex characters, got 63"},
           {plan, R"({"version":3,"need":[")" + std::string(63, 'a') + R"(g"],"need_bytes":5})", "expected hex"},
           {plan, R"([3,[],0])", ""},
           {plan, R"({"version":3,"need":[],"need_bytes":-1})", "invalid value: integer `-1`, expected u64"},
           {plan, R"({"version":3,"need":[],"need_bytes":1.5})", "invalid type: floating point `1.5`, expected u64"},
           {plan, R"({"version":3,"version":3,"need":[],"need_bytes":0})", "duplicate field `version`"},
           {status, "{" + st + R"(,"gated_count":0,"live_version":null,"new":{"x":[1]}})", ""},
           {status, "{" + st + "}", "missing field `gated_count`"},
           {status, R"("x")", "invalid type: string \"x\", expected struct SiteStatus"},
           {rolled, R"({"site_id":")" + U + R"("})", ""},
           {rolled, R"([")" + U + R"("])", "invalid length 1, expected struct RolledBack with 2 elements"},
           {rolled, R"({"site_id":"nope"})", "UUID parsing failed: invalid length: expected 32 or 36 characters, found 4"},
       })
    EXPECT_EQ(read_error(c.text, c.read), c.error) << c.text;
}

TEST(PlanBody, Shapes) {
  PageMeta minimal;
  // Only path and size are set, so the expected text shows what a page sends at the least: a hash
  // of 64 zeros from the default, and public visibility. Title, description, update time and
  // groups are left out while unset.
  minimal.path = "a";
  minimal.size = 3;
  PageMeta gated = minimal;
  gated.path = "b";
  gated.title = "B";
  gated.description = "d";
  gated.updated_at = "2026-01-01T00:00:00Z";
  gated.visibility = Visibility::Group;
  gated.groups = {"staff", "x"};
  std::string zeros(64, '0');
  // The pages key is written even when empty, while assets disappears when there are none. The
  // gated case below shows the reverse, an empty pages list beside a filled assets list.
  EXPECT_EQ(plan_body({}), "{\n  \"pages\": []\n}");
  EXPECT_EQ(plan_body({{minimal}, {}}),
            "{\n  \"pages\": [\n    {\n      \"path\": \"a\",\n      \"hash\": \"" + zeros +
                "\",\n      \"size\": 3,\n      \"visibility\": \"public\"\n    }\n  ]\n}");
  EXPECT_EQ(plan_body({{}, {gated}}),
            "{\n  \"pages\": [],\n  \"assets\": [\n    {\n      \"path\": \"b\",\n      \"hash\": \"" + zeros +
                "\",\n      \"size\": 3,\n      \"title\": \"B\",\n      \"description\": \"d\",\n"
                "      \"updated_at\": \"2026-01-01T00:00:00Z\",\n      \"visibility\": \"group\",\n"
                "      \"groups\": [\n        \"staff\",\n        \"x\"\n      ]\n    }\n  ]\n}");
  EXPECT_EQ(version_body(7), "{\n  \"version\": 7\n}");
}

TEST(AccountRecords, Cases) {
  using R = std::function<void(const json::Content&)>;
  R me = [](const json::Content& c) { accounts::read_me(c); };
  R session = [](const json::Content& c) { accounts::read_session(c); };
  R listed = [](const json::Content& c) { accounts::read_listed(c); };
  R spaces = [](const json::Content& c) { accounts::read_spaces(c); };
  R slug = [](const json::Content& c) { accounts::read_slug_check(c); };
  // Leaves out quota_bytes so that each case can append its own value, good or bad.
  std::string m = R"("account_id":")" + U + R"(","email":"e","verified":true,"plan":"free","used_bytes":0)";
  std::string vs = R"({"id":")" + U + R"(","name":"n","created_at":"c","used_bytes":1,"devices":2,"salt":"s"})";
  // Breaks off right after the epoch key; a case supplies the number and the closing braces.
  std::string listing = R"({"id":")" + U + R"(","name":"n","role":"r","owner":{"account_id":")" + U +
                        R"(","email":"o"},"epoch":)";
  struct Case {
    R read;
    std::string text, error;
  };
  // 1e3 is refused although it is a whole number, because it is read as the float 1000.0. An epoch
  // of 4294967295 is the largest u32 and reads; one more does not. items, vaults and sites are
  // three names for one field, so giving two is a duplicate of items and giving none is a missing
  // items, whereas spaces may be absent. Repeated keys inside an unknown value go unnoticed.
  for (const auto& c : std::vector<Case>{
           {me, "{" + m + R"(,"quota_bytes":0})", ""},
           {me, "{" + m + R"(,"quota_bytes":-1})", "invalid value: integer `-1`, expected u64"},
           {me, "{" + m + R"(,"quota_bytes":1.5})", "invalid type: floating point `1.5`, expected u64"},
           {me, "{" + m + R"(,"quota_bytes":1e3})", "invalid type: floating point `1000.0`, expected u64"},
           {me, "{" + m + R"(,"quota_bytes":0,"vaults":null})", "invalid type: unit value, expected a sequence"},
           {me, "{" + m + R"(,"quota_bytes":0,"vaults":[{"id":")" + U + R"("}]})", "missing field `name`"},
           {me, R"({"account_id":")" + U + R"(","email":"e","verified":true,"quota_bytes":0,"used_bytes":0})",
            "missing field `plan`"},
           {me, "{" + m + R"(,"quota_bytes":0,"deep":{"a":{"a":1,"a":2}}})", ""},
           {session, R"({"token":"t","expires_at":"x","account_id":")" + U + R"("})", "missing field `verified`"},
           {session, R"({"token":"t","token":"t"})", "duplicate field `token`"},
           {slug, R"({"ok":false})", ""},
           {listed, R"({"items":[)" + vs + "]}", ""},
           {listed, R"({"vaults":[]})", ""},
           {listed, R"({"sites":[]})", ""},
           {listed, R"({"items":[],"vaults":[]})", "duplicate field `items`"},
           {listed, R"({})", "missing field `items`"},
           {spaces, R"({})", ""},
           {spaces, R"({"spaces":[]})", ""},
           {spaces, R"({"spaces":[)" + listing + R"(4294967295,"wrapped":null}]})", ""},
           {spaces, R"({"spaces":[)" + listing + R"(4294967296}]})", "invalid value: integer `4294967296`, expected u32"},
           {spaces, R"({"spaces":[)" + listing + R"(1,"members":[{"account_id":")" + U + R"(","email":"e"}]}]})",
            "missing field `role`"},
       })
    EXPECT_EQ(read_error(c.text, c.read), c.error) << c.text;

  // The same text as the first case, this time for the values that missing fields take: unset,
  // empty, false and zero.
  auto full = record::decode("{" + m + R"(,"quota_bytes":0})", accounts::read_me);
  EXPECT_FALSE(full.verified_at);
  EXPECT_TRUE(full.vaults.empty());
  EXPECT_FALSE(full.two_step);
  EXPECT_EQ(full.recovery_codes_left, 0);
}

TEST(SpaceMember, Label) {
  accounts::SpaceMember m;
  m.email = "e@x";
  // The display name is trimmed, and a blank one falls back to the email address just as a missing
  // one does.
  for (auto [name, want] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "e@x"}, {"   ", "e@x"}, {" Ann Lee ", "Ann Lee"}}) {
    m.display_name = name;
    EXPECT_EQ(m.label(), want);
  }
}

TEST(AccountRefusal, Cases) {
  struct Case {
    int status;
    std::string body;
    // Decides what a 403 with an empty body means: wrong sign-in details without a token, a
    // refused account token with one.
    bool authenticated;
    Kind kind;
    std::string message;
  };
  const std::string wrong_pw =
      "that email address and password do not match an account. The server answers identically for an unknown address "
      "and a wrong password, deliberately, so this cannot tell you which it was.";
  // A detail from the server replaces the built-in advice, as D does for exists. A blank error
  // code counts as none, so the raw body is shown in its place. The 5xx cases are of kind Server
  // even when the body names an error code.
  for (const auto& c : std::vector<Case>{
           {403, "", false, Kind::Refused, "refused (empty response body): " + wrong_pw},
           {403, "", true, Kind::Refused,
            "refused (empty response body): the account token was refused: missing, expired or unknown. Run `norv auth "
            "login` and set $NORV_ACCOUNT_TOKEN to the token it prints, or pass --token-file."},
           {409, R"({"error":"exists"})", false, Kind::Refused,
            "refused (exists): that email address already has an account. Sign in with `norv auth login`, or use `norv "
            "auth forgot` if the password is lost."},
           {409, R"({"error":"exists","detail":"D"})", false, Kind::Refused, "refused (exists): D"},
           {429, "slow down", false, Kind::Refused,
            "refused (slow down): too many attempts in too short a time. Wait a minute and try again."},
           {400, "", true, Kind::Refused,
            "refused (empty response body): the server refused the request with HTTP 400 and no explanation"},
           {401, R"({"error":" totp_required ","detail":"code"})", false, Kind::Refused, "refused ( totp_required ): code"},
           {400, R"({"error":"   "})", true, Kind::Refused,
            R"(refused ({"error":"   "}): the server refused the request with HTTP 400 and no explanation)"},
           {502, "<html>bad gateway</html>", true, Kind::Server, "norv server returned 502: <html>bad gateway</html>"},
           {500, R"({"error":"boom"})", true, Kind::Server, R"(norv server returned 500: {"error":"boom"})"},
           {503, R"({"detail":"later"})", true, Kind::Server, "norv server returned 503: later"},
       }) {
    auto e = accounts::account_refusal(uint16_t(c.status), c.body, c.authenticated);
    EXPECT_EQ(e.kind(), c.kind) << c.body;
    EXPECT_EQ(e.message(), c.message) << c.body;
  }
}

TEST(DomainRecords, CasesAndStaleness) {
  using R = std::function<void(const json::Content&)>;
  R dom = [](const json::Content& c) { domains::read_domain(c); };
  R listed = [](const json::Content& c) { domains::read_listed(c); };
  // Lacks cname_target, which the cases add or leave out to show that it is required.
  std::string d = R"("hostname":"a.test","status":"active","verified":true)";
  struct Case {
    R read;
    std::string text, error;
  };
  // dcv may be null or missing, but once given it must be complete, type included. A listing reads
  // from an empty object or an empty array, yet not from a null list.
  for (const auto& c : std::vector<Case>{
           {dom, "{" + d + R"(,"cname_target":"c"})", ""},
           {dom, "{" + d + "}", "missing field `cname_target`"},
           {dom, "{" + d + R"(,"cname_target":"c","dcv":null})", ""},
           {dom, "{" + d + R"(,"cname_target":"c","dcv":{"name":"n","value":"v"}})", "missing field `type`"},
           {listed, "{}", ""},
           {listed, R"({"domains":null})", "invalid type: unit value, expected a sequence"},
           {listed, R"([])", ""},
       })
    EXPECT_EQ(read_error(c.text, c.read), c.error) << c.text;

  struct Stale {
    bool verified;
    std::optional<std::string> origin;
    bool stale;
  };
  for (const auto& s : {Stale{true, "https://docs.test", false}, Stale{true, "https://docs.test///", false},
                        Stale{true, "https://Docs.test", true}, Stale{true, "http://docs.test", true},
                        Stale{true, "https://docs.test/a", true}, Stale{false, "https://x.test", false},
                        Stale{true, std::nullopt, false}}) {
    domains::Domain x;
    x.hostname = "docs.test";
    x.verified = s.verified;
    x.primary_origin = s.origin;
    EXPECT_EQ(x.canonical_is_stale(), s.stale) << s.origin.value_or("-");
  }
}

TEST(DomainHostname, Normalise) {
  // Lower-casing covers ASCII letters alone: the U with umlaut stays a capital while BER becomes
  // ber.
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"  Docs.EXAMPLE.com ", "docs.example.com"}, {"\u00dcBER.test", "\u00dcber.test"}, {"a.b", "a.b"}})
    EXPECT_EQ(domains::normalise_hostname(in), want) << in;
}

TEST(DomainRefusal, Cases) {
  struct Case {
    int status;
    std::string body;
    Kind kind;
    std::string message;
  };
  // Ends in an open bracket; each case appends the response body and closes it.
  const std::string token = "the token was refused. Check $NORV_PUBLISH_TOKEN or --token-file, and that it belongs to this site. (";
  // An error code in the body makes the answer Refused even with status 500, unlike the account
  // map, which gives Server there. Without a usable code, blank or absent, the answer is Server
  // and quotes the raw body, and 401 and 403 add the advice about the token.
  for (const auto& c : std::vector<Case>{
           {404, R"({"error":"not_found"})", Kind::Refused,
            "refused (not_found): no such site or hostname on this server. `norv publish domain list` shows what this "
            "site has, and `norv publish status` shows which site the vault is enrolled at."},
           {401, R"({"error":"unauthorized"})", Kind::Refused,
            "refused (unauthorized): the publish token was refused: missing, expired, or issued for a different site. "
            "Check $NORV_PUBLISH_TOKEN or --token-file."},
           {401, "", Kind::Server, "norv server returned 401: " + token + "empty response body)"},
           {401, "<p>no</p>", Kind::Server, "norv server returned 401: " + token + "<p>no</p>)"},
           {500, R"({"error":"x","detail":"  "})", Kind::Refused,
            "refused (x): the server refused the request with HTTP 500 and no detail"},
           {409, R"({"detail":"only"})", Kind::Server, R"(norv server returned 409: {"detail":"only"})"},
           {403, R"({"error":" "})", Kind::Server, "norv server returned 403: " + token + R"({"error":" "}))"},
       }) {
    auto e = domains::domain_refusal(uint16_t(c.status), c.body);
    EXPECT_EQ(e.kind(), c.kind) << c.body;
    EXPECT_EQ(e.message(), c.message) << c.body;
  }
}

}  // namespace
}  // namespace norv::service
