// `norv auth` against the stand-in service over TLS: what each subcommand sends, what it prints,
// and that session and device tokens reach standard output only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/fakes/service/server.hpp"
#include "tests/fakes/sync/server.hpp"
#include "tests/support.hpp"

namespace norv::e2e {
namespace {

namespace fs = std::filesystem;
using fakes::service::Script;
using fakes::service::Server;

// Runs the norv program once per step against a server held by the test, and compares exit status,
// printed text and recorded requests with what is expected. The fixture makes one set of
// certificates for the suite, then gives each test a new server with two seeded accounts and a new
// home folder. Tests go through auth(), which prepares environment and standard input, runs the
// program and looks for leaked tokens; sent() and body() then show what reached the server. Runs
// within a test share that server, so their order matters wherever one signs up, signs out or
// follows a scripted answer.
const char* kAda = "00000000-0000-4000-8000-00000000ada1";

// What a run gets besides its arguments.
struct In {
  // An empty string leaves standard input unset, so a case about blank input has to pipe white
  // space such as "  \n\n" instead.
  std::string stdin_text;  // piped when not empty
  std::map<std::string, std::string> env;
  bool terminal = false;  // standard input is a terminal (under script)
};

// googletest constructs a new Auth for each TEST_F, so the journal, the accounts and the files in
// home start afresh; the static members alone outlive a test.
class Auth : public ::testing::Test {
 protected:
  static inline TempDir* certs = nullptr;
  // Filled by SetUpTestSuite, which googletest runs before it constructs the first fixture.
  // options() reads the PEM members during that construction, so this order must hold.
  static inline fakes::sync::TestCa ca;
  static void SetUpTestSuite() {
    certs = new TempDir;
    ca = fakes::sync::make_test_ca(certs->path / "ca");
  }
  static void TearDownTestSuite() { delete certs; }

  // The server member is built before the constructor body runs, so its options come from a static
  // function that needs nothing from the half-built object.
  Auth() : server(options()) {
    // The first account signs in with a password alone and has a known id to compare output with.
    // The second also needs the code 123456, so its correct password by itself is refused.
    server.seed(R"({"accounts":[
      {"email":"ada@example.org","password":"correct horse","id":")" + std::string(kAda) + R"(","token":"tok-ada"},
      {"email":"two@example.org","password":"second factor","two_step":true,"totp":"123456","token":"tok-two"}]})");
  }
  static fakes::service::Options options() {
    fakes::service::Options o;
    o.cert_pem = ca.cert_pem;
    o.key_pem = ca.key_pem;
    return o;
  }

  TempDir home;
  Server server;

  // One run; whatever it printed on standard error, and standard output of a failure (the JSON
  // error object), must not hold a token.
  e2e::Run auth(std::vector<std::string> args, In in = {}) {
    // The subcommand group goes in front of whatever the test passes, so {"--json", "login"} runs
    // as `norv auth --json login`.
    args.insert(args.begin(), "auth");
    RunOptions o = in_dir(home.str(), in.env);
    // Points the child at the test authority, which signed the server's certificate; without it
    // the TLS handshake would meet an issuer the child does not know. It is set after in_dir(), so
    // it replaces a value from in.env.
    o.env["SSL_CERT_FILE"] = ca.ca_pem;
    if (!in.stdin_text.empty()) {
      put(home, "stdin", in.stdin_text);
      o.stdin_path = home.str("stdin");
    }
    // The -e of script hands back norv's own exit status, which the tests check. "$0 $*" flattens
    // the command into one string that is split again at spaces, so a terminal case must not pass
    // an argument holding a space.
    if (in.terminal) {
      // script gives norv a terminal on standard input; the line fed to it would be a correct
      // password, so reading it would show as a successful sign-in.
      o.wrapper = {"/bin/sh", "-c", "{ printf 'correct horse\\n'; sleep 1; } | /usr/bin/script -qec \"$0 $*\" /dev/null"};
    }
    e2e::Run r = run_norv(args, o);
    // The first two are the seeded account tokens, the last two the prefixes of tokens the server
    // mints. Standard output is searched after a failure only, because a successful login or
    // device-token prints its token there on purpose.
    for (const char* t : {"tok-ada", "tok-two", "session-", "device-"}) {
      EXPECT_EQ(r.err.find(t), std::string::npos) << t << " on stderr: " << r.err;
      if (r.status != 0) {
        EXPECT_EQ(r.out.find(t), std::string::npos) << t << " in the error: " << r.out;
      }
    }
    return r;
  }
  std::string url() const { return server.origin(); }
  // The requests the model saw, without the control ones.
  std::vector<fakes::service::Entry> sent() const {
    // Entries keep the journal's order, so back() is the latest request. Calling back() needs a
    // run that did send something; after a run refused locally the list can be empty.
    std::vector<fakes::service::Entry> out;
    for (auto& e : server.journal())
      if (e.target.rfind("/__fake/", 0) != 0) out.push_back(e);
    return out;
  }
  static nlohmann::json body(const fakes::service::Entry& e) { return nlohmann::json::parse(e.body); }
};

// The length rule is applied by the program itself: a refused password must leave the journal
// empty, while an accepted one must reach the server exactly as typed, apart from the trimmed
// white space.
TEST_F(Auth, SignupCountsPasswordCharacters) {
  struct Case {
    const char* name;
    std::string password;  // piped
    const char* error;     // empty: accepted
  };
  // The multi-byte case is ten characters of two bytes each, 20 bytes in all. The last case is 13
  // bytes as piped, but 9 once two leading spaces, one trailing space and the line break are gone,
  // so it must be refused.
  const Case cases[] = {
      {"nine", "123456789", "this one is 9. Length is the only rule"},
      {"ten", "1234567890", ""},
      {"ten multi-byte", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", ""},
      {"nine once trimmed", "  123456789 \n", "this one is 9."},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Drops the requests of the previous case, so that the emptiness check and the count of one
    // below speak of this case alone.
    server.clear_journal();
    // A new address for each case (new1, new2 and so on) keeps an accepted one from being refused
    // as already registered. It is passed with a space on both sides, and the body below must hold
    // it without them.
    std::string email = "new" + std::to_string(++n) + "@example.org";
    e2e::Run r = auth({"signup", "--server", url(), "--email", " " + email + " "}, {c.password});
    if (*c.error) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err.rfind("norv: invalid password: an account password is at least 10 characters", 0), 0u)
          << c.name << ": " << r.err;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err;
      EXPECT_TRUE(sent().empty()) << c.name << ": a request went out";
      continue;
    }
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    auto reqs = sent();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "POST /v1/auth/signup") << c.name;
    // Signing up happens before there is an account token, so the request must carry no
    // Authorization header.
    EXPECT_FALSE(reqs[0].authorization) << c.name;
    EXPECT_EQ(body(reqs[0]), (nlohmann::json{{"email", email}, {"password", std::string(c.password)}})) << c.name;
  }

  // The address ends in a slash this time: the request must still reach the right path, and the
  // printed hint must repeat the address with the slash as it was given.
  e2e::Run r = auth({"signup", "--server", url() + "/", "--email", "ok@example.org"}, {"long enough pw"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The label "token" and its five spaces make 10 characters. For "token     session-1" starting
  // at p, the value starts at p+10 and the line break is at p+19, which leaves 19-10 = 9
  // characters.
  std::string token = r.out.substr(r.out.find("token     ") + 10, r.out.find('\n', r.out.find("token     ")) - r.out.find("token     ") - 10);
  // Three spaces follow the field label, while "account created" has one, so the search passes
  // over the first line and stops at the field.
  EXPECT_EQ(r.out.substr(0, r.out.find("account   ")), "account created for ok@example.org\n");
  EXPECT_NE(r.out.find("\nexpires   2030-01-01T00:00:00Z\n\n"
                       "Check your inbox: the address is unconfirmed until you follow the link.\n"
                       "Then, to put a vault on the server:\n"
                       "  export NORV_ACCOUNT_TOKEN=" + token + "\n"
                       "  norv sync create-vault --server " + url() + "/ --name \"My vault\"\n"),
            std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  // Repeats the address that was just registered, so this run depends on the signup before it. The
  // password is acceptable, which leaves the server's "exists" as the reason for the refusal.
  r = auth({"signup", "--server", url(), "--email", "ok@example.org"}, {"long enough pw"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("norv: invalid auth: refused (exists): that email address already has an account."), std::string::npos)
      << r.err;
}

TEST_F(Auth, BadAddressSendsNothing) {
  // One address has nothing before the @, one has no @, and one has a domain without a dot. The
  // forgot command takes no password, so the address is the sole thing that can be refused.
  for (const char* email : {"@example.org", "ada.example.org", "ada@example"}) {
    e2e::Run r = auth({"forgot", "--server", url(), "--email", email});
    EXPECT_EQ(r.status, 1) << email;
    EXPECT_EQ(r.err, "norv: invalid email: `" + std::string(email) + "` is not an email address\n") << email;
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(Auth, Login) {
  // The line break at the end of the piped password is not part of it: the request body below must
  // hold "correct horse" alone.
  e2e::Run r = auth({"login", "--server", url(), "--email", "ada@example.org"}, {"correct horse\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("token")),
            "signed in as ada@example.org\naccount   " + std::string(kAda) + "\n");
  // Taking everything from the expiry line to the end also shows that a confirmed address gets no
  // further notice, unlike the unconfirmed one later on.
  EXPECT_EQ(r.out.substr(r.out.find("\nexpires")), "\nexpires   2030-01-01T00:00:00Z\n");
  EXPECT_EQ(body(sent().back()), (nlohmann::json{{"email", "ada@example.org"}, {"password", "correct horse"}}));

  // A password file is trimmed like piped input, here of two leading spaces, a trailing one and
  // the line break.
  put(home, "pw", "  correct horse \n");
  r = auth({"--json", "login", "--server", url(), "--email", "ada@example.org", "--password-file", home.str("pw")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The server makes up the token, so it is parsed out first and put into the expected text.
  // Comparing the raw text pins the key order and the two-space indent, which a parsed object
  // would lose.
  std::string tok = nlohmann::json::parse(r.out)["token"];
  EXPECT_EQ(r.out, "{\n  \"token\": \"" + tok + "\",\n  \"expires_at\": \"2030-01-01T00:00:00Z\",\n  \"account_id\": \"" +
                       kAda + "\",\n  \"verified\": true\n}\n");

  // Stands in for one login answer; the wrong-password run afterwards is judged by the seeded
  // accounts again. The expiry "soon" is no timestamp and must be printed unchanged, and
  // verified:false must bring up the inbox notice.
  server.script(Script{"POST", "/v1/auth/login", Script::Action::Answer, 200, {{"Content-Type", "application/json"}},
                       R"({"token":"session-x","expires_at":"soon","account_id":")" + std::string(kAda) + R"(","verified":false})",
                       "", true});
  r = auth({"login", "--server", url(), "--email", "ada@example.org"}, {"correct horse"});
  EXPECT_EQ(r.out.substr(r.out.find("expires")),
            "expires   soon\n\nThis address is still unconfirmed — check your inbox for the link.\n");

  r = auth({"login", "--server", url(), "--email", "ada@example.org"}, {"wrong horse"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("that email address and password do not match an account."), std::string::npos) << r.err;
}

// The password is right but the account also wants a code. The login must end with status 1 and
// the server's message, with no attempt to ask for the code.
TEST_F(Auth, TwoStepRefusalStaysARefusal) {
  e2e::Run r = auth({"login", "--server", url(), "--email", "two@example.org"}, {"second factor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "norv: enter the six-digit code from your authenticator\n");
  // With --json the failure is an object on standard output, where "refusal" holds the code for
  // scripts and "error" the same sentence that text mode puts on standard error.
  r = auth({"--json", "login", "--server", url(), "--email", "two@example.org"}, {"second factor"});
  EXPECT_EQ(r.status, 1);
  auto e = nlohmann::json::parse(r.out);
  EXPECT_EQ(e["refusal"], "totp_required") << r.out;
  EXPECT_EQ(e["error"], "enter the six-digit code from your authenticator") << r.out;
}

// Each way of giving no password must fail before anything is sent, with a message that tells them
// apart: nothing on standard input, an empty file, or a file that cannot be read.
TEST_F(Auth, NoPasswordIsNeverWaitedFor) {
  const std::string detail =
      "norv: invalid password: no password arrived on stdin. Nothing here reads one from a terminal prompt";
  e2e::Run r = auth({"login", "--server", url(), "--email", "ada@example.org"}, {.terminal = true});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(detail), std::string::npos) << r.out;  // script carries both streams
  EXPECT_NE(r.out.find("--password-file <PATH>"), std::string::npos) << r.out;
  // White space and line breaks alone count as no password, so this must begin with the same
  // message as the terminal case.
  r = auth({"login", "--server", url(), "--email", "ada@example.org"}, {"  \n\n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(detail, 0), 0u) << r.err;
  put(home, "empty", "\n");
  r = auth({"login", "--server", url(), "--email", "ada@example.org", "--password-file", home.str("empty")});
  EXPECT_EQ(r.err, "norv: invalid password: " + home.str("empty") + " is empty\n");
  // The comparison stops after the path, because the rest of the message is the operating system's
  // own text.
  r = auth({"login", "--server", url(), "--email", "ada@example.org", "--password-file", home.str("missing")});
  EXPECT_EQ(r.err.rfind("norv: io error at " + home.str("missing") + ": ", 0), 0u) << r.err;
  // One check covers all the runs above, as nothing here clears the journal in between.
  EXPECT_TRUE(sent().empty());
}

TEST_F(Auth, WhoamiWording) {
  // The numbers exercise the wording: 512 of 1024 bytes is 50%, 1536 bytes is 1.5 KB, one device
  // is singular and zero devices plural, and a null live_version reads "nothing live".
  const std::string me = R"({"account_id":")" + std::string(kAda) + R"(","email":"ada@example.org","verified":true,
    "verified_at":"2026-02-03T04:05:06Z","plan":"team","quota_bytes":1024,"used_bytes":512,
    "vaults":[{"id":"00000000-0000-4000-8000-000000000001","name":"Work notes","created_at":"x","used_bytes":1536,"devices":1,"salt":"s"},
              {"id":"00000000-0000-4000-8000-000000000002","name":"Spare","created_at":"x","used_bytes":0,"devices":0,"salt":"s"}],
    "sites":[{"id":"00000000-0000-4000-8000-000000000003","workspace":"demo","live_version":7,"url":"https://demo.test/"},
             {"id":"00000000-0000-4000-8000-000000000004","workspace":"drafts","live_version":null,"url":null}],
    "display_name":"Ada","two_step":false,"recovery_codes_left":3})";
  // This answer stays in place for both the text and the JSON run, until server.reset() removes
  // it.
  server.script(Script{"GET", "/v1/me", Script::Action::Answer, 200, {{"Content-Type", "application/json"}}, me, "", false});
  // The variable holds a leading space, a trailing space and a line break; the header checked
  // below must carry the bare token.
  e2e::Run r = auth({"whoami", "--server", url()}, {.env = {{"NORV_ACCOUNT_TOKEN", " tok-ada \n"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "email     ada@example.org  (confirmed 2026-02-03T04:05:06Z)\n"
            "account   " + std::string(kAda) + "\n"
            "plan      team\n"
            "storage   512 B of 1.0 KB used (50%)\n"
            "\nvaults\n"
            "  Work notes                1.5 KB      1 device has pushed\n"
            "  Spare                     0 B         0 devices have pushed\n"
            "\nsites\n"
            "  demo                      v7            https://demo.test/\n"
            "  drafts                    nothing live\n");
  EXPECT_EQ(sent().back().authorization, "Bearer tok-ada");

  r = auth({"--json", "whoami", "--server", url()}, {.env = {{"NORV_ACCOUNT_TOKEN", "tok-ada"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  // ordered_json keeps the keys as printed, where plain json would sort them. That lets the check
  // below require the same key order as the server's answer.
  auto j = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"account_id", "email", "verified", "verified_at", "plan", "quota_bytes",
                                            "used_bytes", "vaults", "sites", "display_name", "two_step",
                                            "recovery_codes_left"}));
  // A null from the server must stay in the output as null; neither the key nor its place may be
  // lost.
  EXPECT_EQ(j["sites"][1].dump(), R"({"id":"00000000-0000-4000-8000-000000000004","workspace":"drafts","live_version":null,"url":null})");
  EXPECT_EQ(j["vaults"][0]["devices"], 1);

  // The model's own answer: no vaults, no limit, nothing on the second line for sites.
  server.reset();
  // The reset also dropped the accounts seeded by the fixture, so the one this run signs in with
  // has to be seeded again.
  server.seed(R"({"accounts":[{"email":"ada@example.org","id":")" + std::string(kAda) + R"(","token":"tok-ada"}]})");
  put(home, "token", "tok-ada\n");
  r = auth({"whoami", "--server", url(), "--token-file", home.str("token")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "email     ada@example.org  (confirmed)\naccount   " + std::string(kAda) +
                       "\nplan      free\nstorage   0 B used, no limit\n\nNo vaults on the server yet:\n"
                       "  norv sync create-vault --server <URL> --name \"My vault\"\n");
}

// A blank variable and a blank token file both count as no token, and the three commands must give
// the same advice without contacting the server.
TEST_F(Auth, NoAccountToken) {
  put(home, "blank", " \n");
  for (auto args : {std::vector<std::string>{"whoami", "--server", url()},
                    std::vector<std::string>{"logout", "--server", url(), "--token-file", home.str("blank")},
                    std::vector<std::string>{"checkout", "--server", url()}}) {
    e2e::Run r = auth(args, {.env = {{"NORV_ACCOUNT_TOKEN", "  "}}});
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err,
              "norv: invalid auth: no account token: run `norv auth login` and set $NORV_ACCOUNT_TOKEN to the token it "
              "prints, or pass --token-file\n") << args[0];
  }
  EXPECT_TRUE(sent().empty());
}

// A token with a line break in it would send a header of its own: it is refused before anything
// is sent, from the environment or a file, and the message names the source, not the token.
TEST_F(Auth, TokenWithAControlCharacterSendsNothing) {
  const std::string forged = "tok-ada\r\nX-Forged: 1";
  // The final line break is ordinary and would be trimmed; the refusal has to come from the one
  // inside the token.
  put(home, "forged", forged + "\n");
  for (auto args : {std::vector<std::string>{"whoami", "--server", url()},
                    std::vector<std::string>{"whoami", "--server", url(), "--token-file", home.str("forged")},
                    std::vector<std::string>{"logout", "--server", url()}}) {
    e2e::Run r = auth(args, {.env = {{"NORV_ACCOUNT_TOKEN", forged}}});
    EXPECT_EQ(r.status, 1) << args.back();
    // Only the file case has the path as its last argument. The variable holds the same forged
    // value in that run too, so a message that names the file shows that --token-file is preferred
    // over the variable.
    const std::string source = args.back() == home.str("forged") ? "token file " + home.str("forged") : "$NORV_ACCOUNT_TOKEN";
    EXPECT_EQ(r.err, "norv: invalid " + source +
                         ": holds a control character (a line break or tab inside the token); it must hold the token "
                         "alone\n")
        << args.back();
    EXPECT_EQ(r.err.find("X-Forged"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(Auth, LogoutForgotAndSlug) {
  std::map<std::string, std::string> env = {{"NORV_ACCOUNT_TOKEN", "tok-ada"}};
  // The slug loses its outer spaces, while the inner one stays and is sent as %20 in the query.
  e2e::Run r = auth({"check-slug", "--server", url(), "--slug", " my site "}, {.env = env});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "my site is available\n");
  EXPECT_EQ(sent().back().target, "/v1/workspaces/check?slug=my%20site");
  r = auth({"check-slug", "--server", url(), "--slug", "_norv"}, {.env = env});
  EXPECT_EQ(r.out, "_norv is not available: reserved\n");
  r = auth({"--json", "check-slug", "--server", url(), "--slug", "free"}, {.env = env});
  EXPECT_EQ(r.out, "{\n  \"ok\": true,\n  \"reason\": null\n}\n");

  // No such account was seeded, and the reply must not reveal that: it says "if" and the run
  // succeeds. The request also carries no token, as whoever forgot a password has none.
  r = auth({"forgot", "--server", url(), "--email", " nobody@example.org "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "if nobody@example.org has an account, a reset link is on its way\n\n"
                   "The link resets the account password, which is the one that signs you in.\n"
                   "It cannot reset a vault password: nobody can, including us.\n");
  EXPECT_FALSE(sent().back().authorization);
  EXPECT_EQ(body(sent().back()), (nlohmann::json{{"email", "nobody@example.org"}}));

  // Signing out ends tok-ada on the server, so the commands that need it come earlier. The whoami
  // after it uses the same token and must be refused.
  r = auth({"logout", "--server", url()}, {.env = env});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "this session is no longer valid\nunset NORV_ACCOUNT_TOKEN, or replace it with `norv auth login`\n");
  EXPECT_EQ(sent().back().method + " " + sent().back().target, "POST /v1/auth/logout");
  r = auth({"whoami", "--server", url()}, {.env = env});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the account token was refused: missing, expired or unknown."), std::string::npos) << r.err;

  r = auth({"--json", "forgot", "--server", url(), "--email", "a@b.c"});
  EXPECT_EQ(r.out, "{}\n");
}

TEST_F(Auth, DeviceTokenCode) {
  std::map<std::string, std::string> env = {{"NORV_ACCOUNT_TOKEN", "tok-two"}};
  // The code is found past two empty lines and stripped of its spaces and the carriage return, so
  // the body holds "123456". The name is trimmed as well.
  e2e::Run r = auth({"device-token", "--server", url(), "--name", " old laptop "}, {"\n\n  123456 \r\n", env});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(sent().back()), (nlohmann::json{{"name", "old laptop"}, {"totp", "123456"}}));
  // The token is the second line, between the first two line breaks. The first line has 27
  // characters, so its break is at 27 and the token starts at 28.
  std::string token = r.out.substr(r.out.find('\n') + 1, r.out.find('\n', r.out.find('\n') + 1) - r.out.find('\n') - 1);
  EXPECT_EQ(token.rfind("device-", 0), 0u) << r.out;
  EXPECT_EQ(r.out, "device token for old laptop\n" + token +
                       "\n\nThis is the only copy — the server keeps only a hash of it. Store it now;\n"
                       "if it is lost, mint another and this one can be revoked.\n\n"
                       "It is what `sync` and `publish` authenticate with:\n"
                       "  NORV_SYNC_TOKEN=" + token + "\n\n"
                       "Unlike the session from `auth login`, it does not expire — which is the\n"
                       "point, because an unattended `norv sync start` cannot retype a password.\n");

  // At a terminal nothing is read and no code is sent: the service asks for one.
  r = auth({"--json", "device-token", "--server", url(), "--name", "ci"}, {.env = env, .terminal = true});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(body(sent().back()).contains("totp")) << sent().back().body;
  // Searched as text rather than parsed, because script puts both output streams into this one
  // string.
  EXPECT_NE(r.out.find(R"("refusal":"totp_required")"), std::string::npos) << r.out;

  // This account has no second step, so the request must leave out the totp key altogether and
  // still succeed.
  r = auth({"--json", "device-token", "--server", url(), "--name", "ci"}, {.env = {{"NORV_ACCOUNT_TOKEN", "tok-ada"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["name"], "ci");
  EXPECT_FALSE(body(sent().back()).contains("totp"));
}

TEST_F(Auth, CheckoutPlan) {
  std::map<std::string, std::string> env = {{"NORV_ACCOUNT_TOKEN", "tok-ada"}};
  e2e::Run r = auth({"checkout", "--server", url()}, {.env = env});
  EXPECT_EQ(r.status, 1);
  // Without --plan the request still goes out, with an empty plan for the server to judge.
  EXPECT_EQ(body(sent().back()), (nlohmann::json{{"plan", ""}}));
  EXPECT_EQ(r.err, "norv: the server refused checkout with HTTP 503 and no detail\n");
  r = auth({"--json", "checkout", "--server", url()}, {.env = env});
  EXPECT_EQ(nlohmann::json::parse(r.out)["refusal"], "checkout_unavailable") << r.out;

  r = auth({"checkout", "--server", url(), "--plan", " pro ", "--interval", " year "}, {.env = env});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(sent().back()), (nlohmann::json{{"plan", "pro"}, {"interval", "year"}}));
  EXPECT_EQ(r.out, "https://pay.fake.test/pro\n\nThat is the payment provider's own hosted page. Open it in a browser;\n"
                   "nothing here opens it for you, so this command is safe to run over ssh.\n");
  // A blank interval is left out of the body, unlike a missing plan, which is sent as an empty
  // string.
  r = auth({"checkout", "--server", url(), "--plan", "pro", "--interval", "  "}, {.env = env});
  EXPECT_EQ(body(sent().back()), (nlohmann::json{{"plan", "pro"}}));
}

}  // namespace
}  // namespace norv::e2e
