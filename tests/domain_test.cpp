// `norv publish domain` against the stand-in service over TLS: the four subcommands, the
// confirmation of `remove` at a terminal, from a pipe and with --yes, and service text made safe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/fakes/service/server.hpp"
#include "tests/fakes/sync/server.hpp"
#include "tests/support.hpp"

namespace norv::e2e {
namespace {

using fakes::service::Script;
using fakes::service::Server;

// The seeded service, the vault's configuration and the expected request paths must all name the
// same site, so they share this value.
const std::string kSite = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Each test gets a new server and a new vault, while the certificates are made once and shared by
// the suite. Domains attached in one test are therefore unknown to the next.
class Domains : public ::testing::Test {
 protected:
  // A pointer lets the folder live exactly from SetUpTestSuite to TearDownTestSuite, instead of
  // until static objects are destroyed at exit.
  static inline TempDir* certs = nullptr;
  static inline fakes::sync::TestCa ca;
  static void SetUpTestSuite() {
    certs = new TempDir;
    ca = fakes::sync::make_test_ca(certs->path / "ca");
  }
  static void TearDownTestSuite() { delete certs; }
  // It is static because the constructor calls it to build the server, before any member exists.
  // It reads ca, which SetUpTestSuite has filled in by then.
  static fakes::service::Options options() {
    fakes::service::Options o;
    o.cert_pem = ca.cert_pem;
    o.key_pem = ca.key_pem;
    return o;
  }

  Domains() : server(options()) {
    server.seed(R"({"sites":[{"id":")" + kSite + R"(","workspace":"demo","token":"t"}]})");
    // The configuration can be written only now, since the origin is known once the server has
    // been built. It is stored with a trailing slash, which comes back in the enrol command that
    // norv suggests.
    vault.put(".norv/publish/config.json", R"({"server": ")" + server.origin() + R"(/", "site_id": ")" + kSite +
                                               R"(", "workspace": "demo", "scope": {"kind": "vault"}})");
  }

  Server server;
  TestVault vault{{{"a.md", "# A\n"}}};

  // `wrapper` runs norv some other way (a terminal, a pipe); stdin is /dev/null otherwise.
  e2e::Run domain(std::vector<std::string> args, std::vector<std::string> wrapper = {},
                  std::map<std::string, std::string> env = {{"NORV_PUBLISH_TOKEN", "t"}}) {
    // --json is a global option and has to stay in front of the command, so {"--json", "list"}
    // becomes --json publish domain list. It is recognised only as the first argument.
    bool json = !args.empty() && args[0] == "--json";
    args.insert(args.begin() + (json ? 1 : 0), {"publish", "domain"});
    // This makes norv accept the server's certificate, which was issued by the test authority. It
    // is set for every run, even when a test passes an empty environment to leave out the token.
    env["SSL_CERT_FILE"] = ca.ca_pem;
    RunOptions o = in_dir(vault.dir.str(), env);
    o.wrapper = std::move(wrapper);
    e2e::Run r = run_norv(args, o);
    // The check sits here so that it covers every run of every test: the authorization header must
    // not show up in an error message.
    EXPECT_EQ(r.err.find("Bearer"), std::string::npos) << r.err;
    return r;
  }
  std::string root() const { return server.origin() + "/demo/"; }
  // The targets come in journal order and cover everything since the last clear_journal, so a test
  // clears the journal first when it wants a single run's requests.
  std::vector<std::string> deletes() const {
    std::vector<std::string> out;
    for (const auto& e : server.journal())
      if (e.method == "DELETE") out.push_back(e.target);
    return out;
  }
  // The host must be passed as norv prints it, trimmed and in lower case.
  std::string warning(const std::string& host) const {
    return "Removing " + host + " stops this site answering on that hostname.\n\n"
           "The certificate provider withdraws the certificate, and every link anybody has published to\n"
           "that address stops reaching a page. Nothing published is deleted: the site stays\n"
           "served at\n  " + root() + "\nAdding the hostname back works, but its two DNS records are then validated again\n"
           "from scratch.\n\n";
  }
  // norv with a terminal on standard input, fed `line`.
  static std::vector<std::string> at_terminal(const std::string& line) {
    // The shell receives norv and its arguments as $0 and $*, and script runs them on a terminal
    // of its own, with -e handing back norv's status. The sleep keeps the input open until norv
    // has read the answer. The arguments are joined and split again, so none may contain blanks,
    // and the line may not contain a single quote.
    return {"/bin/sh", "-c", "{ printf '%s\\n' '" + line + "'; sleep 1; } | /usr/bin/script -qec \"$0 $*\" /dev/null"};
  }
};

TEST_F(Domains, ListAddRecheck) {
  e2e::Run r = domain({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no custom domains on this site\n\nTo attach a hostname of your own:\n"
                   "  norv publish domain add docs.example.com\n\n"
                   "The site is served at this address whether or not one is attached:\n  " + root() + "\n\n"
                   "A wildcard is not supported, and each name is its own domain: `example.com`\n"
                   "and `www.example.com` are two, and both have to be added if both are wanted.\n");

  // The blanks and capitals are there to be cleaned up: the body sent to the service must hold the
  // trimmed, lower-case name.
  r = domain({"add", " Docs.Example.COM "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(server.journal().back().body), (nlohmann::json{{"hostname", "docs.example.com"}}));
  // Only the text before the first numbered record is compared here.
  EXPECT_EQ(r.out.substr(0, r.out.find("  1. ")),
            "docs.example.com is attached to this site. It serves nothing yet.\n\n"
            "Create these two records with whoever runs DNS for that domain:\n\n");
  EXPECT_NE(r.out.find("`norv publish domain recheck docs.example.com` and it appears here.\n\nstatus  pending\n\n"
                       "Until the certificate provider reports the certificate active this hostname serves nothing at\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("and the site stays served at\n  " + root() + "\n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("hostname and publish again:\n  norv publish enrol --server " + server.origin() + "/ --site-id " +
                       kSite + " --workspace demo \\\n      --site-origin https://docs.example.com/\n"),
            std::string::npos) << r.out;

  r = domain({"list"});
  EXPECT_EQ(r.out.substr(0, r.out.find("  Waiting")), "1 custom domain on this site\n\ndocs.example.com — pending\n");
  r = domain({"--json", "add", "www.example.com"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["domain"]["hostname"], "www.example.com");
  r = domain({"list"});
  EXPECT_EQ(r.out.rfind("2 custom domains on this site\n\ndocs.example.com — pending\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n\nwww.example.com — pending\n"), std::string::npos) << r.out;
  r = domain({"--json", "list"});
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["site_id"], kSite);
  EXPECT_EQ(j["domains"].size(), 2u);
  // There is no validation record yet. The recheck below brings it, and the text output then shows
  // the _acme-challenge name with its type.
  EXPECT_TRUE(j["domains"][0]["dcv"].is_null());

  r = domain({"recheck", "DOCS.example.com"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.journal().back().target, "/v1/sites/" + kSite + "/domains/docs.example.com/recheck");
  EXPECT_NE(r.out.find("docs.example.com — pending_validation\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("       name   _acme-challenge.docs.example.com\n       type   TXT\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind("\n\n")), "\n\n  last checked  2026-01-01T00:00:00Z\n");
}

TEST_F(Domains, RemoveAsksOnlyAtATerminal) {
  // Both names are attached up front: the terminal cases use docs, while the pipe and --yes runs
  // need www to be still there.
  for (const char* h : {"docs.example.com", "www.example.com"}) ASSERT_EQ(domain({"add", h}).status, 0);

  struct Case {
    const char* answer;
    bool removed;
  };
  // The answer must be exactly yes in lower case once blanks are trimmed. The accepted answer
  // comes last because it really removes the hostname that the earlier rows need.
  for (auto c : {Case{"Yes", false}, Case{"y", false}, Case{"yes please", false}, Case{"  yes  ", true}}) {
    server.clear_journal();
    e2e::Run r = domain({"remove", "docs.example.com"}, at_terminal(c.answer));
    std::erase(r.out, '\r');  // the terminal's own line ends
    // The terminal echoes the answer when it is typed, which may be before the prompt is written.
    const std::string echo = std::string(c.answer) + "\n";
    // For the answer Yes the echo is four characters with its line break. If they stand right
    // before the prompt they are cut out, so that warning and prompt are adjacent again; an echo
    // after the prompt stays. The size test keeps the subtraction from wrapping below zero.
    if (size_t p = r.out.find("Type `yes` to continue: "); p != std::string::npos && p >= echo.size() &&
                                                              r.out.compare(p - echo.size(), echo.size(), echo) == 0)
      r.out.erase(p - echo.size(), echo.size());
    // script carries both streams on its standard output.
    EXPECT_NE(r.out.find(warning("docs.example.com") + "Type `yes` to continue: "), std::string::npos)
        << c.answer << ": " << r.out;
    if (c.removed) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("docs.example.com removed\n"), std::string::npos) << r.out;
      EXPECT_EQ(deletes(), std::vector<std::string>{"/v1/sites/" + kSite + "/domains/docs.example.com"});
    } else {
      EXPECT_EQ(r.status, 1) << c.answer;
      EXPECT_NE(r.out.find("norv: invalid confirmation: not confirmed; the domain is untouched"), std::string::npos)
          << c.answer << ": " << r.out;
      EXPECT_TRUE(deletes().empty()) << c.answer;
    }
  }

  // From a pipe nothing is read: what was piped is still there for the next reader.
  server.clear_journal();
  // norv and cat share one pipe, so cat passes on to standard error whatever norv left unread, and
  // the closing yes in the expected text is that remainder. Saving $? keeps norv's status from
  // being replaced by that of cat.
  e2e::Run r = domain({"remove", "www.example.com"},
                      {"/bin/sh", "-c", "printf 'yes\\n' | { \"$0\" \"$@\"; rc=$?; cat >&2; exit $rc; }"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, warning("www.example.com") +
                       "norv: invalid confirmation: stdin is not a terminal, so there is nobody here to ask. Re-run with "
                       "--yes once whoever owns that hostname knows it will stop serving.\nyes\n");
  EXPECT_TRUE(deletes().empty());

  // --yes drops the question but not the warning, which still goes to standard error while the
  // result alone goes to standard output.
  r = domain({"remove", "  WWW.Example.COM ", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(deletes(), std::vector<std::string>{"/v1/sites/" + kSite + "/domains/www.example.com"});
  EXPECT_EQ(r.err, warning("www.example.com"));
  EXPECT_EQ(r.out, "www.example.com removed\n\nDelete the CNAME for www.example.com and the one for "
                   "_acme-challenge.www.example.com at\nyour DNS provider: both now point at nothing.\n");
}

TEST_F(Domains, RefusalsAndJson) {
  // Only ASCII letters are lower-cased; the service does not know the name.
  e2e::Run r = domain({"--json", "remove", " \xc3\x9cN.Example.com ", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(warning("\xc3\x9cn.example.com") + "norv: no such site or hostname", 0), 0u) << r.err;
  auto e = nlohmann::json::parse(r.out);
  EXPECT_EQ(e["refusal"], "not_found") << r.out;
  EXPECT_EQ(e["error"].get<std::string>().rfind("no such site or hostname on this server.", 0), 0u) << r.out;
  // The request was really sent, with the two bytes of the non-ASCII letter percent-encoded in the
  // path.
  EXPECT_EQ(deletes(), std::vector<std::string>{"/v1/sites/" + kSite + "/domains/%C3%9Cn.example.com"});

  ASSERT_EQ(domain({"add", "docs.example.com"}).status, 0);
  r = domain({"--json", "remove", "docs.example.com", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"hostname\": \"docs.example.com\",\n  \"ok\": true\n}\n");
  EXPECT_EQ(r.err, warning("docs.example.com"));

  // The second pair of braces replaces the default environment, so this run has no token.
  r = domain({"add", "docs.example.com"}, {}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("norv: invalid publish: no publish token:", 0), 0u) << r.err;
  std::filesystem::remove(vault.dir.path / ".norv/publish/config.json");
  r = domain({"list"});
  EXPECT_EQ(r.err.rfind("norv: invalid publish: publishing is not configured for this vault:", 0), 0u) << r.err;
}

TEST_F(Domains, ServiceTextIsMadeSafeForTheTerminal) {
  const std::string listed = R"({"domains":[{"hostname":"docs.example.com","status":"fail\u001b[2Jed","verified":false,)"
                             R"("cname_target":"x","detail":"see \u001b]8;;http://evil.test\u0007here"}]})";
  // The scripted answer stands in for the normal listing, because the control characters have to
  // come from the service itself.
  server.script(Script{"GET", "/v1/sites/.*/domains", Script::Action::Answer, 200, {{"Content-Type", "application/json"}},
                       listed, "", false});
  e2e::Run r = domain({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
  // Only the escape character is replaced, by U+FFFD; the [2J after it stays as ordinary text that
  // a terminal does not act on.
  EXPECT_NE(r.out.find("docs.example.com — fail\xef\xbf\xbd[2Jed\n"), std::string::npos) << r.out;
  r = domain({"--json", "list"});
  // JSON output keeps the service's text unchanged. The parser rejects raw control characters
  // inside a string, so a successful parse also shows that they were written as escapes.
  EXPECT_EQ(nlohmann::json::parse(r.out)["domains"][0]["detail"], "see \x1b]8;;http://evil.test\x07here");
}

}  // namespace
}  // namespace norv::e2e
