// The clients against the stand-in service over TLS: what each operation puts on the wire,
// connection reuse, proxies, redirects, limits, time-outs and certificate checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <map>
#include <fstream>
#include <optional>

#include "core/text/hex.hpp"
#include "core/write/hash.hpp"
#include "service/accounts.hpp"
#include "service/client.hpp"
#include "service/domains.hpp"
#include "tests/fakes/service/server.hpp"
#include "tests/fakes/sync/server.hpp"
#include "service/tests/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::service {
namespace {

namespace fs = std::filesystem;
using error::Kind;
using fakes::service::Script;
using fakes::service::Server;

// Runs the publish, account and domain clients, and the agent beneath them, against fake servers
// started inside the test, then compares what the client returned with what the server's journal
// recorded. A typical test seeds a server, makes a client with config_for or an origin, calls it
// and reads the journal; script() replaces the answer for matching requests. The Service fixture
// makes two certificate authorities once for the suite, trusts both and clears the proxy variables
// around each test. Expected errors pass through failure(), which also searches their texts for
// tokens.
const std::string kSite = "0f8fad5b-d9cb-469f-a165-70867728950e";

using testing::EnvGuard;

// Every failure is caught here, and none of its texts may carry a token.
template <class F>
error::Error failure(F f) {
  try {
    f();
  } catch (const error::Error& e) {
    for (const std::string& t : {e.message(), e.into_core("publish").message()}) {
      EXPECT_EQ(t.find("Bearer"), std::string::npos) << t;
      EXPECT_EQ(t.find("acct"), std::string::npos) << t;
    }
    return e;
  }
  // FAIL cannot be used here because it returns no value. The Protocol error below lets the caller
  // carry on to its own checks after the failure is recorded.
  ADD_FAILURE() << "no failure";
  return error::Error::protocol("none");
}

class Service : public ::testing::Test {
 protected:
  // Optional so that the folder is made in SetUpTestSuite and removed in TearDownTestSuite, not
  // when static objects are built and destroyed.
  static inline std::optional<norv::test_support::TempDir> tmp;
  static inline fs::path dir;
  static inline fakes::sync::TestCa ca, other;
  static void SetUpTestSuite() {
    tmp.emplace(norv::test_support::TempDirOptions{.prefix = "norv-service", .pid_name = true});
    dir = tmp->path();
    // ca matches the addresses the tests connect to; the certificate from other names a host that
    // none of them uses.
    ca = fakes::sync::make_test_ca(dir / "ca", "IP:127.0.0.1,DNS:localhost");
    other = fakes::sync::make_test_ca(dir / "other", "DNS:elsewhere.test");
    // Both authorities are trusted, so a failure with `other` is the name check's.
    std::ofstream(dir / "roots.pem") << std::ifstream(ca.ca_pem).rdbuf() << std::ifstream(other.ca_pem).rdbuf();
  }
  static void TearDownTestSuite() { tmp.reset(); }

  // The guards are fixture members, so they are set again for each test and undone after it. dir
  // is already filled in by then, because SetUpTestSuite runs before the first fixture object
  // exists. A guard inside a test body ends earlier and puts these values back.
  EnvGuard roots{"SSL_CERT_FILE", (dir / "roots.pem").c_str()};
  // Cleared so that the machine's own certificate folder cannot add trusted roots.
  EnvGuard rootdir{"SSL_CERT_DIR", nullptr};
  // Both spellings are cleared, since a proxy set on the machine would otherwise take requests
  // meant for the local servers.
  EnvGuard p1{"HTTPS_PROXY", nullptr}, p2{"https_proxy", nullptr}, p3{"HTTP_PROXY", nullptr}, p4{"http_proxy", nullptr},
      p5{"ALL_PROXY", nullptr}, p6{"all_proxy", nullptr}, p7{"NO_PROXY", nullptr}, p8{"no_proxy", nullptr};

  static fakes::service::Options tls_options() {
    fakes::service::Options o;
    o.cert_pem = ca.cert_pem;
    o.key_pem = ca.key_pem;
    return o;
  }
  static fakes::service::Options plain_options() {
    fakes::service::Options o;
    o.tls = false;
    return o;
  }
  // Short waits for tests that expect a failure or a small, quick answer. The 200 ms also appears
  // in the message HandshakeTimeOut expects, so the two change together.
  static agent::Options quick() {
    agent::Options o;
    o.connect_timeout = std::chrono::milliseconds(200);
    o.idle_timeout = std::chrono::milliseconds(200);
    return o;
  }
  static config::Config config_for(const Server& s) {
    config::Config c;
    // The trailing slash is there on purpose: the clients have to join paths to it without
    // doubling the slash.
    c.server = s.origin() + "/";
    c.site_id = proto::Uuid::parse(kSite);
    c.workspace = "demo";
    return c;
  }
  // The extra text lands at the top level after the sites list and must begin with a comma. Token
  // t and group staff are the values the tests below rely on.
  static std::string seed_site(const std::string& extra = "") {
    return R"({"sites":[{"id":")" + kSite + R"(","workspace":"demo","token":"t","groups":["staff"]}])" + extra + "}";
  }
};

// Hash and size come from the body, so uploading that same body under the hash is accepted. Tests
// that need a bad entry overwrite a field afterwards.
PageMeta meta(const std::string& path, const std::string& body) {
  PageMeta m;
  m.path = path;
  auto h = write::hash_bytes(body);
  if (!norv::text::hex_decode_exact(h, m.hash.bytes)) throw std::runtime_error("not a hash: " + h);
  m.size = body.size();
  return m;
}

// Walks through a whole publish: status, plan, upload, commit, views and rollback, then compares
// each request with the journal.
TEST_F(Service, PublishingOperationsOnTheWire) {
  Server s(tls_options());
  s.seed(seed_site());
  Client c(config_for(s), {"t"});
  SiteStatus st = c.status();
  EXPECT_EQ(st.site_id.to_text(), kSite);
  // Nothing has been committed yet, so there is no live version.
  EXPECT_FALSE(st.live_version);

  PageMeta page = meta("notes/a", "<p>a</p>"), asset = meta("pic.png", "PNG");
  page.title = "A";
  page.visibility = Visibility::Group;
  page.groups = {"staff"};
  PlanRequest plan{{page}, {asset}};
  PlanAccepted acc = c.plan(plan);
  ASSERT_EQ(acc.need.size(), 2u);
  // 8 bytes of <p>a</p> and 3 of PNG.
  EXPECT_EQ(acc.need_bytes, 11u);
  // Uploads have to come before the commit; PublishingModelAndRefusals shows the refusal when they
  // do not.
  c.put_page(page.hash, "<p>a</p>");
  c.put_page(asset.hash, "PNG");
  CommitAccepted done = c.commit(acc.version);
  EXPECT_EQ(done.version, acc.version);
  // The asset is not counted as a page.
  EXPECT_EQ(done.page_count, 1u);
  EXPECT_EQ(c.views(7), json::parse(R"({"total":0,"days":7,"paths":[]})"));
  EXPECT_EQ(c.rollback(acc.version).live_version, acc.version);

  auto j = s.journal();
  // status, plan, two uploads, commit, views and rollback.
  ASSERT_EQ(j.size(), 7u);
  struct Want {
    const char* method;
    std::string target;
    // Unset for requests without a body, which must carry no content type.
    std::optional<std::string> type;
    std::string body;
  };
  std::vector<Want> want = {
      {"GET", "/v1/sites/" + kSite, std::nullopt, ""},
      {"POST", "/v1/sites/" + kSite + "/publish/plan", "application/json; charset=utf-8", plan_body(plan)},
      {"PUT", "/v1/pages/" + page.hash.to_hex(), "application/octet-stream", "<p>a</p>"},
      {"PUT", "/v1/pages/" + asset.hash.to_hex(), "application/octet-stream", "PNG"},
      {"POST", "/v1/sites/" + kSite + "/publish/commit", "application/json; charset=utf-8", "{\n  \"version\": 1\n}"},
      {"GET", "/v1/sites/" + kSite + "/views?days=7", std::nullopt, ""},
      {"POST", "/v1/sites/" + kSite + "/rollback", "application/json; charset=utf-8", "{\n  \"version\": 1\n}"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(j[i].method, want[i].method) << i;
    EXPECT_EQ(j[i].target, want[i].target) << i;
    EXPECT_EQ(j[i].content_type, want[i].type) << i;
    EXPECT_EQ(j[i].body, want[i].body) << i;
    EXPECT_EQ(j[i].authorization, "Bearer t") << i;
    // The version is spelled out, so a change to the agent's user agent has to be made here too.
    EXPECT_EQ(j[i].user_agent, "norv/1.6.0") << i;
    EXPECT_EQ(j[i].connection, 1u) << i;  // one kept-alive connection for the whole run
  }
  // The client's own count has to agree with the connection number in the server's journal.
  EXPECT_EQ(c.agent().connections_opened(), 1u);
  EXPECT_NE(plan_body(plan).find("\"groups\": [\n        \"staff\"\n      ]"), std::string::npos);

  // The committed site is served under its workspace.
  agent::Agent browser;
  auto home = browser.send({"GET", s.origin() + "/demo/notes/a", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "<p>a</p>");
  auto search = browser.send({"GET", s.origin() + "/demo/_norv/search.json", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(json::parse(search.body)["v"], 1);
  // The slash of the page path is percent-encoded because it travels inside a query value.
  EXPECT_EQ(browser.send({"GET", s.origin() + "/demo/_norv/px?p=notes%2Fa", std::nullopt, std::nullopt, std::nullopt}).status, 204);
}

// The site index holds each page as a path relative to the site root: a route a note's slug
// made to look like a scheme, a host or a backslash form cannot be read as one.
TEST_F(Service, SiteIndexPathsAreRelative) {
  Server s(tls_options());
  s.seed(seed_site());
  Client c(config_for(s), {"t"});
  struct Case {
    std::string route, p;
  };
  // A colon in the first segment would read as a scheme, so those routes get ./ in front.
  // Backslashes and spaces are percent-encoded, and the empty route becomes ./ so that it still
  // points at the site root.
  const std::vector<Case> cases = {
      {"", "./"},
      {"guide/start", "guide/start"},
      {"javascript:alert(1)", "./javascript:alert(1)"},
      {"c:d/e", "./c:d/e"},
      {"\\\\evil.test/x", "%5C%5Cevil.test/x"},
      {"notes/my note", "notes/my%20note"},
  };
  std::vector<PageMeta> pages;
  for (const auto& k : cases) pages.push_back(meta(k.route, "<p>x</p>"));
  PlanAccepted acc = c.plan(PlanRequest{pages, {}});
  // The pages share one body and therefore one hash, so the same blob is uploaded six times;
  // repeating an upload is accepted.
  for (const auto& p : pages) c.put_page(p.hash, "<p>x</p>");
  c.commit(acc.version);
  agent::Agent browser;
  auto index = json::parse(browser.send({"GET", s.origin() + "/demo/_norv/search.json", std::nullopt, std::nullopt, std::nullopt}).body);
  std::map<std::string, std::string> got;
  // The pages have no title, so t holds the route and can serve as the key.
  for (const auto& d : index["docs"]) got[d["t"].get<std::string>()] = d["p"].get<std::string>();
  // A route missing from the index yields an empty string here, which matches none of the expected
  // paths.
  for (const auto& k : cases) EXPECT_EQ(got[k.route], k.p) << k.route;
}

// Site routes hold spaces and other characters that a browser sends percent-encoded.
TEST_F(Service, SiteRoutesArePercentDecoded) {
  Server s(tls_options());
  s.seed(seed_site());
  Client c(config_for(s), {"t"});
  std::vector<PageMeta> pages;
  // The routes hold a space, a non-ASCII letter, ? and #, a plus and a bare percent sign, each of
  // which means something else in a raw URL.
  for (const std::string route : {"notes/my note", "\xc3\xbc/a?b#c", "notes/a+b", "100%"})
    pages.push_back(meta(route, "<p>" + route + "</p>"));
  PlanAccepted acc = c.plan(PlanRequest{pages, {}});
  for (const auto& p : pages) c.put_page(p.hash, "<p>" + p.path + "</p>");
  c.commit(acc.version);

  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  agent::Agent browser;
  // Hex digits may be of either case. A percent sign without two hex digits after it, as in 100%,
  // my%2 or my%zznote, gives 400 and not a search for that literal name.
  for (const Case& k : std::vector<Case>{
           {"/demo/notes/my%20note", 200, "<p>notes/my note</p>"},
           {"/demo/%C3%BC/a%3Fb%23c", 200, "<p>\xc3\xbc/a?b#c</p>"},
           {"/demo/%c3%bc/a%3fb%23c", 200, "<p>\xc3\xbc/a?b#c</p>"},
           {"/demo/notes/a+b", 200, "<p>notes/a+b</p>"},
           {"/demo/notes/my+note", 404, ""},  // "+" is a space only in a query
           {"/demo/100%25", 200, "<p>100%</p>"},
           {"/demo/100%", 400, ""},
           {"/demo/notes/my%2", 400, ""},
           {"/demo/notes/my%zznote", 400, ""},
       }) {
    auto got = browser.send({"GET", s.origin() + k.target, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(got.status, k.status) << k.target;
    // Error bodies are left unchecked; the empty strings in the table are no expectation.
    if (k.status == 200) {
      EXPECT_EQ(got.body, k.body) << k.target;
    }
  }
}

TEST_F(Service, PublishingModelAndRefusals) {
  Server s(tls_options());
  // Reversed need order shows whose order the client keeps, and a quota of 100 bytes is small
  // enough to exceed with one page.
  s.seed(seed_site(R"(,"need_order":"reversed","quota_bytes":100)"));
  Client c(config_for(s), {"t"});
  PageMeta a = meta("a", "A"), b = meta("b", "BB");
  auto acc = c.plan({{a, b}, {}});
  ASSERT_EQ(acc.need.size(), 2u);
  EXPECT_EQ(acc.need[0], b.hash);  // the service's order, not ours
  // Commit before the uploads: the service names the missing blob.
  auto e = failure([&] { c.commit(acc.version); });
  EXPECT_EQ(e.kind(), Kind::Rejected);
  EXPECT_EQ(e.reason(), error::RejectReason::MissingBlob);
  // A blob that is not what its name says is refused by the service.
  EXPECT_EQ(failure([&] { c.put_page(a.hash, "not A"); }).kind(), Kind::Server);
  c.put_page(a.hash, "A");
  c.put_page(b.hash, "BB");
  c.commit(acc.version);
  // The same plan again is the live version, and its commit is accepted again.
  auto again = c.plan({{b, a}, {}});
  EXPECT_EQ(again.version, acc.version);
  EXPECT_TRUE(again.need.empty());
  EXPECT_EQ(c.commit(again.version).version, acc.version);

  struct Case {
    PlanRequest plan;
    std::optional<error::RejectReason> reason;  // none: Server
    // Compared for the case without a reason alone; for the others the number is there to read,
    // not to test.
    int status;
  };
  PageMeta gated = meta("g", "G");
  gated.visibility = Visibility::Group;
  // The seed knows the group staff and no other.
  gated.groups = {"nobody"};
  PageMeta huge = meta("big", "x");
  // 4194305 bytes, one above 4 MiB. It breaks the quota of 100 too, so the 413 shows that the page
  // limit is answered first.
  huge.size = 4 * 1024 * 1024 + 1;
  PageMeta over = meta("o", "o");
  // One byte above the quota. Only the declared size counts in a plan; no body is sent for these
  // cases.
  over.size = 101;
  for (const auto& k : std::vector<Case>{
           {{{a, meta("a", "other")}, {}}, error::RejectReason::PathCollision, 409},
           {{{meta("_norv/x", "x")}, {}}, error::RejectReason::ReservedPath, 422},
           {{{gated}, {}}, error::RejectReason::UnknownGroup, 422},
           {{{over}, {}}, error::RejectReason::Quota, 409},
           {{{huge}, {}}, std::nullopt, 413},
       }) {
    // No commit follows, because each plan must be refused as soon as it is sent.
    auto f = failure([&] { c.plan(k.plan); });
    if (k.reason) {
      EXPECT_EQ(f.kind(), Kind::Rejected) << f.message();
      EXPECT_EQ(f.reason(), *k.reason) << f.message();
    } else {
      EXPECT_EQ(f.kind(), Kind::Server);
      EXPECT_EQ(f.status(), k.status);
    }
  }
  EXPECT_EQ(failure([&] { c.rollback(99); }).reason(), error::RejectReason::BadVersion);
  Client wrong(config_for(s), {"not-the-token"});
  auto tok = failure([&] { wrong.status(); });
  EXPECT_EQ(tok.status(), 401);
  EXPECT_NE(tok.message().find("the token was refused"), std::string::npos);
  // Duplicated needs are passed on as the service sends them.
  s.seed(R"({"need_order":"duplicates"})");
  auto dup = c.plan({{meta("n", "new")}, {}});
  // One new page gives two equal entries, so whoever uploads from this list has to cope with
  // repeats.
  ASSERT_EQ(dup.need.size(), 2u);
  EXPECT_EQ(dup.need[0], dup.need[1]);
}

TEST_F(Service, AccountOperationsOnTheWire) {
  Server s(tls_options());
  // The upper salt mode makes the server answer with a capitalised salt, and the list key makes it
  // name the vault list sites.
  s.seed(R"({"accounts":[{"email":"a@b.c","password":"pw","token":"acct"},
                        {"email":"two@b.c","password":"pw","two_step":true,"totp":"123456"}],
            "salt_mode":"upper","list_key":"sites","spaces":[]})");
  // Outer spaces and trailing slashes must not reach the request, or the targets below would hold
  // doubled slashes.
  std::string server = "  " + s.origin() + "/// ";
  auto anon = accounts::AccountClient::anonymous(server);
  // The path works with and without a leading slash, as the login call below shows.
  auto signed_up = anon.open_session("v1/auth/signup", "new@b.c", "secret", std::nullopt);
  EXPECT_EQ(signed_up.token.rfind("session-", 0), 0u);
  anon.open_session("/v1/auth/login", "a@b.c", "pw", std::nullopt);
  auto user = accounts::AccountClient::with_token(server, "acct");
  // Called on the client that has a token, yet the journal must show the request without one.
  user.forgot("a@b.c");
  // Trimmed first and then encoded whole, slash included, giving slug=a%20b%2F%C3%BC.
  auto slug = user.check_slug(" a b/\xc3\xbc ");
  EXPECT_TRUE(slug.ok);
  auto site = user.create_site("blog");
  EXPECT_EQ(site.workspace, "blog");
  EXPECT_EQ(failure([&] { user.create_site("_norv"); }).second(), "invalid");
  auto v = user.create_vault("Notes", std::string(64, 'a'), "00ff00ff00ff00ff00ff00ff00ff00ff");
  EXPECT_EQ(v.salt, "00FF00FF00FF00FF00FF00FF00FF00FF");  // the caller compares; the client passes it on
  EXPECT_EQ(user.vaults().size(), 1u);                   // listed under "sites"
  EXPECT_EQ(user.me().email, "a@b.c");
  EXPECT_TRUE(user.spaces().empty());
  // The plan name is trimmed to pro, and the blank second argument leaves no key in the body.
  EXPECT_EQ(user.checkout(" pro ", "  ").url, "https://pay.fake.test/pro");
  auto tok = user.create_device_token("laptop", std::string("000000"));
  EXPECT_EQ(tok.name, "laptop");
  user.logout();

  auto j = s.journal();
  // One entry for each client call above, including the refused creation of _norv.
  ASSERT_EQ(j.size(), 13u);
  // Takes out entries 4 and 5, leaving 11 to line up with the table below. Adding a call earlier
  // in the test shifts these positions.
  j.erase(j.begin() + 4, j.begin() + 6);  // the two site creations
  // Reads the journal afresh, since the entry was just erased from j.
  EXPECT_EQ(s.journal()[4].body, "{\n  \"workspace\": \"blog\"\n}");
  struct Want {
    const char* method;
    const char* target;
    std::optional<std::string> auth;
    std::string body;
  };
  std::optional<std::string> none, bearer = "Bearer acct";
  std::vector<Want> want = {
      {"POST", "/v1/auth/signup", none, "{\n  \"email\": \"new@b.c\",\n  \"password\": \"secret\"\n}"},
      {"POST", "/v1/auth/login", none, "{\n  \"email\": \"a@b.c\",\n  \"password\": \"pw\"\n}"},
      {"POST", "/v1/auth/password/forgot", none, "{\n  \"email\": \"a@b.c\"\n}"},
      {"GET", "/v1/workspaces/check?slug=a%20b%2F%C3%BC", bearer, ""},
      {"POST", "/v1/vaults", bearer,
       "{\n  \"name\": \"Notes\",\n  \"key_hash\": \"" + std::string(64, 'a') +
           "\",\n  \"salt\": \"00ff00ff00ff00ff00ff00ff00ff00ff\"\n}"},
      {"GET", "/v1/vaults", bearer, ""},
      {"GET", "/v1/me", bearer, ""},
      {"GET", "/v1/spaces", bearer, ""},
      {"POST", "/v1/checkout", bearer, "{\n  \"plan\": \"pro\"\n}"},
      {"POST", "/v1/tokens", bearer, "{\n  \"name\": \"laptop\",\n  \"totp\": \"000000\"\n}"},
      {"POST", "/v1/auth/logout", bearer, "{}"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(j[i].method, want[i].method) << i;
    EXPECT_EQ(j[i].target, want[i].target) << i;
    EXPECT_EQ(j[i].authorization, want[i].auth) << i;
    EXPECT_EQ(j[i].body, want[i].body) << i;
    // The JSON content type goes with a body and is missing without one, so the expectation
    // follows from the body column.
    EXPECT_EQ(j[i].content_type, want[i].body.empty() ? std::nullopt : std::optional<std::string>(transport::kJson)) << i;
  }
  EXPECT_EQ(s.spaces_calls().size(), 1u);
}

TEST_F(Service, AccountRefusals) {
  Server s(tls_options());
  s.seed(R"({"accounts":[{"email":"a@b.c","password":"pw"},
                        {"email":"two@b.c","password":"pw","two_step":true,"totp":"123456"}],"spaces_fail":true})");
  auto anon = accounts::AccountClient::anonymous(s.origin());
  struct Case {
    std::function<void()> call;
    Kind kind;
    std::string code;
  };
  // second() holds the error code from the body, or the words empty response body when the server
  // sent nothing. The two-step account gives different codes for a missing and a wrong code, so a
  // caller can tell when to ask for one.
  for (const auto& c : std::vector<Case>{
           {[&] { anon.open_session("v1/auth/signup", "a@b.c", "x", std::nullopt); }, Kind::Refused, "exists"},
           {[&] { anon.open_session("v1/auth/login", "a@b.c", "wrong", std::nullopt); }, Kind::Refused, "empty response body"},
           {[&] { anon.open_session("v1/auth/login", "two@b.c", "pw", std::nullopt); }, Kind::Refused, "totp_required"},
           {[&] { anon.open_session("v1/auth/login", "two@b.c", "pw", std::string("1")); }, Kind::Refused, "totp_invalid"},
           {[&] { anon.me(); }, Kind::Refused, "empty response body"},
       }) {
    auto e = failure(c.call);
    EXPECT_EQ(e.kind(), c.kind) << e.message();
    EXPECT_EQ(e.second(), c.code) << e.message();
  }
  auto user = accounts::AccountClient::with_token(s.origin(), "session-x");
  // The account behind session-x is added after the client was made; the client just holds the
  // text and sends it. spaces_fail from the first seed stays in force.
  s.seed(R"({"accounts":[{"email":"c@b.c","password":"pw","token":"session-x"}]})");
  EXPECT_EQ(failure([&] { user.spaces(); }).kind(), Kind::Server);
  auto co = failure([&] { user.checkout(" ", ""); });
  // A 503 is Refused here because the body names an error code; the plain text down further on
  // gives Server for the same status.
  EXPECT_EQ(co.message(), "refused (checkout_unavailable): the server refused checkout with HTTP 503 and no detail");
  // A blank plan is trimmed but still sent as an empty string, whereas the blank second argument
  // is left out.
  EXPECT_EQ(s.journal().back().body, "{\n  \"plan\": \"\"\n}");
  s.script({"POST", "/v1/checkout", Script::Action::Answer, 503, {}, "down", "", true});
  EXPECT_EQ(failure([&] { user.checkout("pro", ""); }).kind(), Kind::Server);
}

TEST_F(Service, DomainOperationsOnTheWire) {
  Server s(tls_options());
  s.seed(seed_site());
  domains::DomainClient d(config_for(s), {"t"});
  // Trimmed and lower-cased before it is sent, as the first journal body confirms.
  auto added = d.add("  Docs.Example.COM ");
  EXPECT_EQ(added.status, "pending");
  EXPECT_EQ(d.list().size(), 1u);
  auto checked = d.recheck("DOCS.example.com");
  ASSERT_TRUE(checked.dcv);
  EXPECT_EQ(checked.dcv->type, "TXT");
  auto idn = failure([&] { d.recheck(" \u00dcber.Test "); });  // non-ASCII letters keep their case
  EXPECT_EQ(idn.second(), "not_found");
  // The capital letter goes out as its UTF-8 bytes C3 9C, percent-encoded, so the name stays one
  // path segment.
  EXPECT_EQ(s.journal().back().target, "/v1/sites/" + kSite + "/domains/%C3%9Cber.test/recheck");
  d.remove("docs.example.com");  // 204
  EXPECT_TRUE(d.list().empty());
  // Removing a hostname twice is an error, not a silent success.
  auto gone = failure([&] { d.remove("docs.example.com"); });
  EXPECT_EQ(gone.kind(), Kind::Refused);
  EXPECT_EQ(gone.second(), "not_found");
  s.script({"DELETE", ".*", Script::Action::Answer, 200, {{"Content-Type", "text/plain"}}, "removed, thanks", "", true});
  d.remove("x.test");  // a 2xx is success whatever its body
  // Taken before the client with the wrong token is used, so every entry must carry Bearer t. The
  // entries are add, list, two rechecks, then the first removal at index 4.
  auto j = s.journal();
  EXPECT_EQ(j[0].body, "{\n  \"hostname\": \"docs.example.com\"\n}");
  EXPECT_EQ(j[2].target, "/v1/sites/" + kSite + "/domains/docs.example.com/recheck");
  EXPECT_EQ(j[2].body, "{}");
  EXPECT_EQ(j[4].method, "DELETE");
  for (const auto& e : j) EXPECT_EQ(e.authorization, "Bearer t");
  domains::DomainClient wrong(config_for(s), {"nope"});
  EXPECT_EQ(failure([&] { wrong.list(); }).second(), "unauthorized");
}

TEST_F(Service, BodiesAndLimits) {
  Server s(tls_options());
  // A body of exactly the limit must pass and one byte more must fail, which catches an off-by-one
  // in the comparison.
  std::string exact(agent::kBodyLimit, 'x');
  s.script({"GET", "/exact", Script::Action::Answer, 200, {{"Content-Type", "text/plain"}}, exact, "", false});
  s.script({"GET", "/over", Script::Action::Answer, 200, {}, exact + "x", "", false});
  s.script({"GET", "/cut", Script::Action::CloseMidBody, 200, {}, "{\"a\":1}", "", false});
  // The same kind of broken byte is an error in JSON but is replaced with U+FFFD in the text/plain
  // answer below.
  s.script({"GET", "/latin", Script::Action::Answer, 200, {{"Content-Type", "application/json"}}, "{\"a\":\"\xe9\"}", "", false});
  s.script({"GET", "/plain", Script::Action::Answer, 200, {{"Content-Type", "text/plain"}}, "caf\xe9", "", false});
  s.script({"GET", "/hang", Script::Action::Hang, 200, {}, "", "", false});
  // Big bodies on a busy machine get a generous idle limit; only the hang needs a short one.
  agent::Agent a, hasty(quick());
  auto get = [&](const std::string& path) {
    return transport::exchange(path == "/hang" ? hasty : a, {"GET", s.origin() + path, std::nullopt, std::nullopt, std::nullopt});
  };
  EXPECT_EQ(get("/exact").text.size(), agent::kBodyLimit);
  struct Case {
    const char* path;
    const char* message;
  };
  // The texts are matched in part, because the message for the hanging server goes on with a port
  // that changes from run to run.
  for (auto c : {Case{"/over", "reading the response body failed: the body is larger than the 10 MiB limit"},
                 Case{"/cut", "reading the response body failed: the connection closed before the body ended"},
                 Case{"/latin", "reading the response body failed: the body is not valid UTF-8"},
                 Case{"/hang", "no answer from 127.0.0.1:"}}) {
    auto e = failure([&] { get(c.path); });
    // The status was 200 where one arrived at all; a body that cannot be read in full still counts
    // as the server being out of reach.
    EXPECT_EQ(e.kind(), Kind::Unreachable) << c.path;
    EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
  }
  EXPECT_EQ(get("/plain").text, "caf\uFFFD");
}

TEST_F(Service, ConnectionReuse) {
  Server s(tls_options());
  s.seed(seed_site());
  Client c(config_for(s), {"t"});
  // Each answer has to be read to its end before the connection can carry the next request.
  for (int i = 0; i < 3; ++i) c.status();
  // Counted on both sides, so a connection opened and dropped by the client would show as well.
  EXPECT_EQ(s.connections(), 1u);
  EXPECT_EQ(c.agent().connections_opened(), 1u);
}

TEST_F(Service, CertificateChecks) {
  fakes::service::Options wrong_name = tls_options();
  // Certificate and key must come from the same authority folder, or the server could not complete
  // a handshake at all.
  wrong_name.cert_pem = other.cert_pem;
  wrong_name.key_pem = other.key_pem;
  Server named_elsewhere(wrong_name);
  agent::Agent a(quick());
  auto e = failure([&] { a.send({"GET", named_elsewhere.origin() + "/", std::nullopt, std::nullopt, std::nullopt}); });
  EXPECT_EQ(e.kind(), Kind::Unreachable);
  EXPECT_NE(e.message().find("TLS with 127.0.0.1:"), std::string::npos) << e.message();

  Server s(tls_options());
  {
    EnvGuard only_other("SSL_CERT_FILE", other.ca_pem.c_str());
    // Created while the variable names the other authority, so the server's certificate has no
    // trusted root, although its name is right.
    agent::Agent fresh(quick());
    auto u = failure([&] { fresh.send({"GET", s.origin() + "/", std::nullopt, std::nullopt, std::nullopt}); });
    EXPECT_EQ(u.kind(), Kind::Unreachable);
    EXPECT_NE(u.message().find("certificate verify failed"), std::string::npos) << u.message();
  }
  // The leaf names localhost as well; SNI and the name check use it.
  agent::Agent b(quick());
  // The 404 is the proof: an HTTP answer means that the handshake and the name check both passed.
  EXPECT_EQ(b.send({"GET", "https://localhost:" + std::to_string(s.port()) + "/nothing", std::nullopt, std::nullopt, std::nullopt}).status, 404);
}

TEST_F(Service, HandshakeTimeOut) {
  // A peer that takes the connection and never speaks: the TLS set-up gives up.
  fakes::sync::Server::Options o;
  // The fake offers no TLS and says nothing, so the client's first handshake message goes
  // unanswered.
  o.tls = false;
  o.mode = fakes::sync::Server::Mode::Silent;
  // Much longer than the client's 200 ms, so the client's own limit ends the wait and not a closed
  // connection.
  o.lifetime = std::chrono::milliseconds(3000);
  fakes::sync::Server silent(o, {[](fakes::sync::Session&) {}});
  agent::Agent a(quick());
  auto e = failure([&] { a.send({"GET", "https://127.0.0.1:" + std::to_string(silent.port()) + "/", std::nullopt, std::nullopt, std::nullopt}); });
  EXPECT_EQ(e.message(), "cannot reach the norv server: TLS with 127.0.0.1:" + std::to_string(silent.port()) +
                             " timed out after 200 ms");
}

TEST_F(Service, Redirects) {
  // Two ports on one host are two origins.
  Server first(tls_options()), second(tls_options());
  // The second server knows the site, so the 401 below comes from the missing token and not from
  // an unknown site.
  second.seed(seed_site());
  first.script({"POST", "/v1/sites/.*/publish/plan", Script::Action::Redirect, 307, {}, "",
                second.origin() + "/v1/sites/" + kSite + "/publish/plan", true});
  auto cfg = config_for(first);
  Client c(cfg, {"t"});
  PlanRequest plan{{meta("a", "A")}, {}};
  EXPECT_EQ(failure([&] { c.plan(plan); }).status(), 401);  // arrived without the token
  auto j2 = second.journal();
  ASSERT_EQ(j2.size(), 1u);
  EXPECT_EQ(j2[0].method, "POST");
  EXPECT_FALSE(j2[0].authorization);
  EXPECT_EQ(j2[0].body, plan_body(plan));  // 307 repeats the body
  EXPECT_EQ(first.journal()[0].authorization, "Bearer t");

  // Within the origin the token stays; 303 becomes a GET without a body.
  first.script({"POST", "/moved", Script::Action::Redirect, 303, {}, "", "/here", true});
  first.script({"GET", "/here", Script::Action::Answer, 200, {}, "ok", "", true});
  agent::Agent a(quick());
  auto r = a.send({"POST", first.origin() + "/moved", std::string("Bearer t"), std::string(transport::kJson), std::string("{}")});
  EXPECT_EQ(r.body, "ok");
  // Kept as the starting count for the check at the end of the test.
  auto j1 = first.journal();
  EXPECT_EQ(j1.back().method, "GET");
  EXPECT_EQ(j1.back().authorization, "Bearer t");
  EXPECT_EQ(j1.back().body, "");

  // Never from https to http, and never more than ten hops.
  Server plain(plain_options());
  first.script({"GET", "/down", Script::Action::Redirect, 302, {}, "", plain.origin() + "/", true});
  auto down = failure([&] { a.send({"GET", first.origin() + "/down", std::nullopt, std::nullopt, std::nullopt}); });
  EXPECT_NE(down.message().find("refusing to follow a redirect from https to http"), std::string::npos);
  // The empty journal shows that the redirect was refused before the plain server saw a request.
  EXPECT_TRUE(plain.journal().empty());
  // Not limited to one use, so the path keeps answering with a redirect to itself.
  first.script({"GET", "/loop", Script::Action::Redirect, 302, {}, "", "/loop", false});
  auto loop = failure([&] { a.send({"GET", first.origin() + "/loop", std::nullopt, std::nullopt, std::nullopt}); });
  EXPECT_NE(loop.message().find("stopped after 10 redirects"), std::string::npos);
  // One request for /down and eleven for /loop: the first plus the ten redirects that were
  // followed.
  EXPECT_EQ(first.journal().size(), j1.size() + 1 + 11);
}

// A request whose body holds a password or code never follows a redirect to another origin, in
// any redirect status: it fails naming that origin, and the other origin sees nothing. Within
// the origin it is followed as before.
TEST_F(Service, SecretsStayWithTheirOrigin) {
  // This other is a server and hides the fixture's certificate authority of the same name.
  Server first(tls_options()), other(tls_options());
  const char* accounts = R"({"accounts":[{"email":"a@b.c","password":"pw","token":"acct"}]})";
  first.seed(accounts);
  // Both servers know the same account, so a login that did follow the redirect could succeed
  // there and would be noticed.
  other.seed(accounts);
  auto anon = accounts::AccountClient::anonymous(first.origin());
  auto user = accounts::AccountClient::with_token(first.origin(), "acct");
  struct Op {
    const char* name;
    const char* method;
    // Used both as the script's pattern and as the path on the other origin, so it has to be a
    // plain path.
    const char* pattern;
    std::function<void()> run;
  };
  // The vault request holds no password, just a key hash and a salt, and is bound by the same
  // rule.
  const std::vector<Op> ops = {
      {"login", "POST", "/v1/auth/login", [&] { anon.open_session("v1/auth/login", "a@b.c", "pw", std::nullopt); }},
      {"signup", "POST", "/v1/auth/signup", [&] { anon.open_session("v1/auth/signup", "n@b.c", "pw2", std::nullopt); }},
      {"device token", "POST", "/v1/tokens", [&] { user.create_device_token("laptop", std::string("000000")); }},
      {"vault", "POST", "/v1/vaults", [&] { user.create_vault("Notes", std::string(64, 'a'), std::string(32, '0')); }},
  };
  for (const Op& op : ops)
    for (int status : {301, 302, 303, 307, 308}) {
      std::string what = std::string(op.name) + " " + std::to_string(status);
      // Good for one request, so each round starts without a script left over from the last.
      first.script({op.method, op.pattern, Script::Action::Redirect, status, {}, "", other.origin() + op.pattern, true});
      auto e = failure(op.run);
      EXPECT_EQ(e.kind(), Kind::Unreachable) << what;
      EXPECT_NE(e.message().find("to another origin, " + other.origin()), std::string::npos) << what << ": " << e.message();
      // The journal is not cleared between rounds, so a single leaked request would fail this and
      // each later round.
      EXPECT_TRUE(other.journal().empty()) << what;
    }
  // The same redirect within the origin is followed, body and all, and the request succeeds.
  first.script({"POST", "/v1/auth/login", Script::Action::Redirect, 307, {}, "", first.origin() + "/v1/auth/login", true});
  // Marks where the redirected login begins: entry before is the original request and the next one
  // is its repeat.
  size_t before = first.journal().size();
  EXPECT_EQ(anon.open_session("v1/auth/login", "a@b.c", "pw", std::nullopt).token.rfind("session-", 0), 0u);
  auto j = first.journal();
  ASSERT_EQ(j.size(), before + 2);
  EXPECT_EQ(j.back().body, j[before].body);
  EXPECT_NE(j.back().body.find("\"password\": \"pw\""), std::string::npos);
  // A request without a secret still follows a redirect elsewhere, as before.
  first.script({"GET", "/v1/me", Script::Action::Redirect, 307, {}, "", other.origin() + "/v1/me", true});
  failure([&] { user.me(); });  // arrives there without the token, and is refused
  ASSERT_EQ(other.journal().size(), 1u);
  EXPECT_FALSE(other.journal()[0].authorization);
}

TEST_F(Service, NoTokenInClear) {
  // Default waits: the loopback request below must be answered however loaded the machine is,
  // and the refusals come before any connection.
  agent::Agent a;
  // The invalid domain is reserved and never resolves, so the exact message shows that the refusal
  // came before a name lookup.
  auto e = failure([&] { a.send({"GET", "http://example.invalid/v1/me", std::string("Bearer t"), std::nullopt, std::nullopt}); });
  EXPECT_EQ(e.message(), "cannot reach the norv server: refusing to send a token over plain http to http://example.invalid; use https://");
  // Loopback plain http is fine (the local fake), but not through a proxy elsewhere.
  Server plain(plain_options());
  // The 404 shows that the request with its token was let through and answered.
  EXPECT_EQ(a.send({"GET", plain.origin() + "/x", std::string("Bearer t"), std::nullopt, std::nullopt}).status, 404);
  // Set after the agent was made, and the agent still has to heed it. The target is unchanged;
  // what makes the token unwelcome is the extra hop in clear.
  EnvGuard proxy("HTTP_PROXY", "http://proxy.invalid:3128");
  auto via = failure([&] { a.send({"GET", plain.origin() + "/x", std::string("Bearer t"), std::nullopt, std::nullopt}); });
  EXPECT_NE(via.message().find("refusing to send a token over plain http through the proxy proxy.invalid:3128"),
            std::string::npos);
  // A stored config with http:// still loads; the refusal comes only when a token would travel.
  config::Config c;
  c.server = "http://example.invalid";
  c.workspace = "w";
  EXPECT_NO_THROW(c.validate("p"));
  // Creating the client succeeds as well; the refusal waits for the first request with a token.
  Client client(c, {"t"}, quick());
  EXPECT_NE(failure([&] { client.status(); }).message().find("refusing to send a token"), std::string::npos);
}

TEST_F(Service, Proxies) {
  Server s(tls_options());
  s.seed(seed_site());
  {
    // A dead proxy is bypassed for a host NO_PROXY names.
    EnvGuard p("HTTPS_PROXY", "http://127.0.0.1:1");
    // The entry counts despite the space after the comma.
    EnvGuard n("NO_PROXY", "example.test, 127.0.0.1");
    Client c(config_for(s), {"t"}, quick());
    EXPECT_EQ(c.status().workspace, "demo");
  }
  {
    // Covers the lower-case name and a value without a scheme, which is taken as host and port.
    EnvGuard p("https_proxy", "127.0.0.1:1");
    Client c(config_for(s), {"t"}, quick());
    EXPECT_NE(failure([&] { c.status(); }).message().find("connecting to the proxy 127.0.0.1:1 failed"), std::string::npos);
  }
  fakes::service::Options po = plain_options();
  // Makes the fake act as a proxy, reached over plain http, in front of the other servers.
  po.proxy = true;
  Server proxy(po);
  {
    // With the more specific variables cleared by the fixture, this one applies to https and http
    // targets alike.
    EnvGuard p("ALL_PROXY", proxy.origin().c_str());
    Client c(config_for(s), {"t"}, quick());
    c.status();
    c.status();
    EXPECT_EQ(proxy.connections(), 1u);  // one tunnel, kept
    // The token arrived inside the tunnel at the TLS server.
    EXPECT_EQ(s.journal().back().authorization, "Bearer t");
    // Plain http through the proxy, without credentials.
    Server plain(plain_options());
    agent::Agent a(quick());
    EXPECT_EQ(a.send({"GET", plain.origin() + "/nothing", std::nullopt, std::nullopt, std::nullopt}).status, 404);
    // The target server sees the bare path, not the absolute URL.
    EXPECT_EQ(plain.journal().at(0).target, "/nothing");
  }
}

// Drives the fake through its /__fake/ paths, with JSON in place of direct calls to seed and
// script.
TEST_F(Service, ControlOverHttp) {
  Server s(plain_options());
  agent::Agent a(quick());
  auto post = [&](const std::string& path, const std::string& body) {
    return a.send({"POST", s.origin() + path, std::nullopt, std::string("application/json"), body}).status;
  };
  EXPECT_EQ(post("/__fake/seed", seed_site()), 204);
  // The script is good for one request: the first GET below gets its 503 and the second reaches
  // the seeded site.
  EXPECT_EQ(post("/__fake/script", R"({"method":"GET","pattern":"/v1/sites/.*","status":503,"body":"busy","once":true})"), 204);
  EXPECT_EQ(a.send({"GET", s.origin() + "/v1/sites/" + kSite, std::string("Bearer t"), std::nullopt, std::nullopt}).status, 503);
  EXPECT_EQ(a.send({"GET", s.origin() + "/v1/sites/" + kSite, std::string("Bearer t"), std::nullopt, std::nullopt}).status, 200);
  auto journal = json::parse(a.send({"GET", s.origin() + "/__fake/journal", std::nullopt, std::nullopt, std::nullopt}).body);
  // Two site requests; the control requests are not recorded.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["authorization"], "Bearer t");
  // Reset also drops the seeded site, so the same request then gives 404.
  EXPECT_EQ(post("/__fake/reset", ""), 204);
  EXPECT_EQ(a.send({"GET", s.origin() + "/v1/sites/" + kSite, std::string("Bearer t"), std::nullopt, std::nullopt}).status, 404);
}

TEST_F(Service, PortFile) {
  fakes::service::Options o = plain_options();
  o.port_file = dir / "port";
  Server s(o);
  std::ifstream in(o.port_file);
  // Reads the raw characters, so a newline or space after the number would fail the comparison.
  // The file has to be complete once the server's constructor has returned.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, std::to_string(s.port()));
}

}  // namespace
}  // namespace norv::service
