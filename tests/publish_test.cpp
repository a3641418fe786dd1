// `norv publish` end to end: the built program against the stand-in hosted service over TLS,
// trusting only the test authority.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/fakes/service/server.hpp"
#include "tests/fakes/sync/server.hpp"
#include "tests/support.hpp"

namespace norv::e2e {
namespace {

namespace fs = std::filesystem;
using fakes::service::Script;
using fakes::service::Server;

// The same id is seeded into the service by SetUp() and passed to `enrol`, so the two have to stay
// equal for a push to find its site.
const std::string kSite = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Chosen to be easy to search for: norv() looks for this exact text in what the program prints, so
// it must not occur there for another reason.
const std::string kToken = "pub-token-5150-secret";

// GoogleTest builds a new fixture object for each test, so the server, its journal and the vault
// start fresh every time, while the static test authority is made once and shared. The order is
// SetUpTestSuite(), then the member initializers, then SetUp(), then the test body. Tests drive
// the program through norv() and afterwards read the server's journal to see which requests it
// really made.
class Publish : public ::testing::Test {
 protected:
  // Owns the directory that holds the authority's files. It has to outlive every test of the
  // suite, because `ca.ca_pem` is a path handed to the program and to curl, not the certificate
  // text.
  static inline TempDir* certs = nullptr;
  static inline fakes::sync::TestCa ca;
  static void SetUpTestSuite() {
    certs = new TempDir;
    // The certificate names cover loopback both as an address and as `localhost`; TLS clients
    // check the host they connect to against these names.
    ca = fakes::sync::make_test_ca(certs->path / "ca", "IP:127.0.0.1,DNS:localhost");
  }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }

  // The initializer calls options(), which reads `ca`. That works because GoogleTest runs
  // SetUpTestSuite() before it constructs the first fixture object.
  Server server{options()};
  // One public page with a picture, one page gated to `friends`, and one note without frontmatter.
  // A plain push takes the first two and the picture, hence the 2 pages, 1 asset and 3 blobs
  // expected below; `drafts/d.md` joins only through a folder publish or a web link. Changing
  // these files changes those counts.
  TestVault vault{{
      {"notes/a.md", "---\npublish: true\ntitle: Hello\n---\n# Hi\n\n![[pic.png]]\n"},
      {"notes/secret.md", "---\npublish: true\naccess: [friends]\n---\nSecret.\n"},
      {"notes/pic.png", "PNG-bytes"},
      {"drafts/d.md", "no frontmatter\n"},
  }};

  static fakes::service::Options options() {
    fakes::service::Options o;
    o.cert_pem = ca.cert_pem;
    o.key_pem = ca.key_pem;
    // Must stay well above the time SourceChangedWhilePublishing needs to edit its file, which is
    // about one 10 ms poll after the hanging request shows up in the journal.
    o.hang_limit = std::chrono::milliseconds(3000);
    return o;
  }

  void SetUp() override {
    // The group `friends` matches the `access: [friends]` of `notes/secret.md`, and the workspace
    // `demo` is the first segment of the routes the tests expect, such as `/demo/notes/secret`.
    server.seed(R"({"sites":[{"id":")" + kSite + R"(","workspace":"demo","token":")" + kToken +
                R"(","groups":["friends"]}]})");
  }

  // With `token` false the publish token is left out, which lets a test show that a command such
  // as `plan` or `enrol` works without it. SSL_CERT_FILE is still set, so TLS to the server can be
  // verified against the test authority.
  std::map<std::string, std::string> env(bool token = true) const {
    std::map<std::string, std::string> e = {{"SSL_CERT_FILE", ca.ca_pem}};
    if (token) e["NORV_PUBLISH_TOKEN"] = kToken;
    return e;
  }
  // Runs the program with the vault as its working directory, so no `--vault` is needed. The leak
  // checks here cover each test that goes through this helper. They are EXPECTs because an ASSERT
  // cannot be used in a function that returns a value.
  e2e::Run norv(const std::vector<std::string>& args, bool token = true) const {
    e2e::Run r = run_norv(args, in_dir(vault.dir.str(), env(token)));
    // The token never reaches standard error or an error object.
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
    // Standard output is searched only after a failure, when it may carry the JSON error object.
    if (r.status != 0) EXPECT_EQ(r.out.find(kToken), std::string::npos) << r.out;
    return r;
  }
  // Ties the vault to the seeded site, and runs without the token since enrolment does not need
  // it. A failed ASSERT returns from this helper alone: the calling test carries on and will fail
  // again at a later step.
  void enrol() const {
    e2e::Run r = norv({"publish", "enrol", "--server", server.origin(), "--site-id", kSite, "--workspace", "demo"}, false);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Counts uploads over the whole life of the server, not per push, so after a first push of 3
  // blobs and a second of 1 it gives 4.
  size_t puts() const {
    size_t n = 0;
    for (const auto& e : server.journal()) n += e.method == "PUT";
    return n;
  }
  // Writes the text to `out.json` in the given directory and lets jq read it. With `-e`, jq also
  // fails when the last value is `null` or `false`, and a machine without jq gives false here too.
  // Callers pass the vault's own directory, so the file lands at the vault root, outside `notes`
  // and `drafts`.
  static bool parses_with_jq(const std::string& text, const TempDir& t) {
    put(t, "out.json", text);
    return shell("jq -e . < " + t.str("out.json") + " >/dev/null 2>&1 && echo ok") == "ok\n";
  }
};

// The steps build on each other: version 1 is pushed, pushed again unchanged, edited into version
// 2, and rolled back. The version numbers and upload totals hold only in this order.
TEST_F(Publish, PlanPushAndPushAgain) {
  enrol();
  const std::string origin = server.origin();
  e2e::Run plan = norv({"publish", "plan"}, false);
  ASSERT_EQ(plan.status, 0) << plan.err;
  // Two pages are `notes/a.md` and `notes/secret.md`, and the asset is the picture. The byte total
  // is matched as digits, so a change in rendered size does not break the test.
  EXPECT_TRUE(std::regex_search(plan.out, std::regex("^" + origin + R"( · 2 pages \(1 gated\) · 1 asset · \d+ B\n)")))
      << plan.out;
  // The route is the workspace plus the note's path without `.md`, followed by the source file and
  // the groups that may read it.
  EXPECT_NE(plan.out.find("  /demo/notes/secret   notes/secret.md  [friends]\n"), std::string::npos) << plan.out;
  EXPECT_TRUE(server.journal().empty()) << "the plan asks the service nothing";

  e2e::Run first = norv({"publish", "push"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Progress goes to standard error, one numbered line per blob. Which blob comes first is left
  // open, so the pattern asks just for a path under `notes/`.
  EXPECT_TRUE(std::regex_search(first.err, std::regex(R"(^  \[1/3\] notes/\S+ \(\d+ B of \d+ B\)\n)"))) << first.err;
  EXPECT_NE(first.err.find("  [3/3] "), std::string::npos) << first.err;
  // regex_match has to cover all of standard output, so one extra line there would fail the test.
  EXPECT_TRUE(std::regex_match(first.out, std::regex("uploaded 3 of 3 blobs \\(\\d+ B\\)\n"
                                                     "live: version 1 · 2 pages at " + origin + "/demo/\n"
                                                     "acl_version 1\n")))
      << first.out;
  EXPECT_EQ(puts(), 3u);

  e2e::Run again = norv({"publish", "push"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "already up to date — version 1 · 2 pages at " + origin +
                           "/demo/\nNothing was uploaded and no new version was created.\n");
  // The total is still 3: the second push sent no blob at all.
  EXPECT_EQ(puts(), 3u);

  // Only the heading text changes. The gated page and the picture keep their content and are
  // already on the service, so 1 of 3 blobs goes up and the PUT total moves from 3 to 4.
  vault.put("notes/a.md", "---\npublish: true\ntitle: Hello\n---\n# Hi again\n\n![[pic.png]]\n");
  e2e::Run edited = norv({"publish", "push"});
  ASSERT_EQ(edited.status, 0) << edited.err;
  EXPECT_EQ(edited.out.rfind("uploaded 1 of 3 blobs (", 0), 0u) << edited.out;
  EXPECT_NE(edited.out.find("live: version 2 · 2 pages at "), std::string::npos) << edited.out;
  EXPECT_EQ(puts(), 4u);

  e2e::Run json = norv({"--json", "publish", "push"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(parses_with_jq(json.out, vault.dir)) << json.out;
  EXPECT_NE(json.out.find("\"unchanged\": true"), std::string::npos) << json.out;
  EXPECT_EQ(json.err, "") << "no progress line with --json";

  // Confirms that version 2 is live before the rollback, so the `live_version` of 1 afterwards has
  // to come from the rollback itself.
  e2e::Run status = norv({"publish", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("live         version 2\n"), std::string::npos) << status.out;
  e2e::Run back = norv({"--json", "publish", "rollback", "1"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(parses_with_jq(back.out, vault.dir));
  EXPECT_NE(back.out.find("\"live_version\": 1"), std::string::npos) << back.out;
}

// A public page that links to a gated one gives away that the gated page exists. The push still
// succeeds, so the notice must reach the user without disturbing what a script reads from standard
// output.
TEST_F(Publish, WarningsGoToStandardError) {
  enrol();
  vault.put("notes/a.md", "---\npublish: true\n---\nSee [[secret]].\n");
  // The vault is not edited between the two passes, so the second one pushes unchanged content and
  // has to warn all the same.
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"publish", "push"};
    if (json) args.insert(args.begin(), "--json");
    e2e::Run r = norv(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: 1 public page discloses a gated page"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
    if (json) {
      EXPECT_TRUE(parses_with_jq(r.out, vault.dir)) << r.out;
    }
  }
}

// Covers both shapes of refusal, one with a JSON reason in the body and one with a bare status.
// Each is run in text mode, where standard output stays empty, and in JSON mode, where the error
// object is printed there.
TEST_F(Publish, RefusalsFailWithTheirMessage) {
  enrol();
  struct Case {
    const char* name;
    Script script;
    std::string message;
  } cases[] = {
      {"path collision",
       {"POST", ".*/publish/plan", Script::Action::Answer, 409, {{"Content-Type", "application/json"}},
        R"({"reject":"path_collision","detail":"notes/a appears twice"})"},
       "path_collision"},
      {"unknown site", {"POST", ".*/publish/plan", Script::Action::Answer, 404, {}, ""}, "404"},
  };
  for (auto& c : cases) {
    // A one-shot script is used up by a single matching request, which is why it is installed
    // again before the JSON run below. Without that second call the JSON run would get the
    // service's normal answer and succeed.
    c.script.once = true;
    server.script(c.script);
    e2e::Run text = norv({"publish", "push"});
    EXPECT_EQ(text.status, 1) << c.name;
    EXPECT_EQ(text.out, "") << c.name;
    // `rfind(text, 0) == 0` is a prefix test: the search may match at position 0 and nowhere else.
    EXPECT_EQ(text.err.rfind("norv: invalid publish: ", 0), 0u) << c.name << ": " << text.err;
    server.script(c.script);
    e2e::Run json = norv({"--json", "publish", "push"});
    EXPECT_EQ(json.status, 1) << c.name;
    ASSERT_TRUE(parses_with_jq(json.out, vault.dir)) << c.name << ": " << json.out;
    EXPECT_NE(json.out.find("\"ok\":false"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("invalid publish: "), std::string::npos) << json.out;
    // Only this case sends a `detail`; the 404 has an empty body and so no such text to look for.
    if (std::string(c.name) == "path collision") {
      // The message and the hint the refusal carries, on two lines.
      EXPECT_NE(text.err.find("notes/a appears twice"), std::string::npos) << text.err;
      EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 2) << text.err;
    }
  }
  // Nothing was committed by a failed push.
  for (const auto& e : server.journal()) EXPECT_EQ(e.target.find("/commit"), std::string::npos) << e.target;
}

// Makes a race repeatable. The push is held at its first GET, a file it has already read for the
// manifest is rewritten, and the push must then notice the difference and stop before the commit.
TEST_F(Publish, SourceChangedWhilePublishing) {
  enrol();
  // The status request hangs until the asset changes on disk, after the manifest was computed.
  server.script({"GET", "/v1/sites/" + kSite, Script::Action::Hang, 200, {}, "", "", true});
  e2e::Run r;
  // run_norv() returns only when the program has ended, so the push needs its own thread while
  // this one edits the file. `r` is written by that thread and must not be read before join().
  std::thread t([&] { r = norv({"publish", "push"}); });
  // Waits at most 500 times 10 ms, about 5 seconds. If no GET arrives the loop simply ends and the
  // checks below fail, instead of the test waiting forever.
  for (int i = 0; i < 500; ++i) {
    bool asked = false;
    for (const auto& e : server.journal()) asked |= e.method == "GET";
    if (asked) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The new content differs in length as well as in bytes, 11 against 9, so the test does not
  // depend on which of the two gives the change away.
  vault.put("notes/pic.png", "other bytes");
  t.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("notes/pic.png changed on disk while publishing; re-run `norv publish push`"), std::string::npos)
      << r.err;
  // Without a commit request no new version can have gone live from the mixed content.
  for (const auto& e : server.journal()) EXPECT_EQ(e.target.find("/commit"), std::string::npos) << e.target;
}

// Follows a folder publish from refusal through dry run and recording to a bare `push`. The link
// `abc` shares `drafts`, which lies outside the published folder `notes`, so its pages can get
// onto the site only through the link.
TEST_F(Publish, FolderWithWebLinksIsRecorded) {
  enrol();
  vault.put(".norv/users/local/links.json",
            R"({"version": 1, "links": [{"id": "abc", "path": "drafts", "created_at": "2026-01-01T00:00:00Z",
               "public": true}]})");
  e2e::Run bad = norv({"publish", "folder", ".git"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "norv: invalid publish folder: .git is inside a folder publishing never descends into\n");
  // The one-off `--folder` option of `plan` applies the same rule as `publish folder`, and does so
  // without a token.
  e2e::Run one_off = norv({"publish", "plan", "--folder", ".norv/users"}, false);
  EXPECT_EQ(one_off.status, 1);
  EXPECT_EQ(one_off.err, "norv: invalid publish folder: .norv/users is inside a folder publishing never descends into\n");

  // Taken after enrolment, so the file already exists and the dry run can be compared with it byte
  // for byte.
  const std::string before = vault.get(".norv/publish/config.json");
  e2e::Run dry = norv({"publish", "folder", "notes", "--dry-run", "--user", "local"}, false);
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("  /demo/_s/abc"), std::string::npos) << dry.out;
  EXPECT_EQ(vault.get(".norv/publish/config.json"), before) << "a dry run records nothing";
  // The journal has been filling since the test began, so this covers the enrolment and both
  // refusals as well as the dry run.
  EXPECT_TRUE(server.journal().empty());

  e2e::Run r = norv({"--json", "publish", "folder", "notes", "--user", "local", "--template", "docs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(parses_with_jq(r.out, vault.dir)) << r.out;
  EXPECT_NE(r.out.find("\"url\": \"/demo/_s/abc\""), std::string::npos) << r.out;
  // The folder, the user whose links are published and the template are all saved, because the
  // bare `push` further down is given none of them.
  const std::string recorded = vault.get(".norv/publish/config.json");
  EXPECT_NE(recorded.find("\"root\": \"notes\""), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("\"links_user\": \"local\""), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("\"template\": \"docs\""), std::string::npos) << recorded;

  // Fetches a page as a visitor without credentials. The proxy is bypassed so that a proxy set in
  // the environment cannot get between curl and the local server. With `notes` as the site root,
  // `notes/a.md` is served as `a`, not `notes/a`.
  auto served = [&](const std::string& route) {
    return shell("curl -s --noproxy '*' --cacert " + ca.ca_pem + " " + server.origin() + "/demo/" + route);
  };
  // The template was recorded, not applied in that run.
  ASSERT_NE(served("a").find("Hi"), std::string::npos) << served("a");
  EXPECT_EQ(served("a").find("_assets/"), std::string::npos) << served("a");

  // A bare push republishes the folder with the recorded links, now in the recorded template.
  e2e::Run bare = norv({"--json", "publish", "push"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  // No note has changed since the last run; the newly applied template alone is enough to make a
  // new version.
  EXPECT_NE(bare.out.find("\"unchanged\": false"), std::string::npos) << bare.out;
  EXPECT_NE(bare.out.find("\"id\": \"abc\""), std::string::npos) << bare.out;
  EXPECT_NE(served("a").find("_assets/"), std::string::npos) << served("a");
  // `drafts/d.md` has no frontmatter and lies outside `notes`, yet it is served beneath the link's
  // own route.
  EXPECT_NE(served("_s/abc/d").find("no frontmatter"), std::string::npos) << served("_s/abc/d");
  e2e::Run again = norv({"--json", "publish", "push"});
  EXPECT_NE(again.out.find("\"unchanged\": true"), std::string::npos) << again.out;

  e2e::Run unknown = norv({"publish", "folder", "notes", "--template", "nope"});
  EXPECT_EQ(unknown.err, "norv: invalid publish folder: unknown template `nope`; run `norv publish templates` for the list\n");
}

// Publishing `.` takes in notes that a plain push would leave out for lack of `publish: true`.
TEST_F(Publish, WholeVaultAsAFolder) {
  enrol();
  e2e::Run plan = norv({"publish", "plan", "--folder", "."}, false);
  ASSERT_EQ(plan.status, 0) << plan.err;
  // Every note, with or without frontmatter.
  EXPECT_NE(plan.out.find("  /demo/drafts/d       drafts/d.md\n"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("Nothing was uploaded. To publish: norv publish folder .\n"), std::string::npos) << plan.out;
  e2e::Run r = norv({"publish", "folder", "."});
  ASSERT_EQ(r.status, 0) << r.err;
  // Three notes and the picture make four blobs, one more than a plain push of the same vault.
  EXPECT_NE(r.out.find("uploaded 4 of 4 blobs"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("recorded: `norv publish push` now republishes this folder\n"), std::string::npos) << r.out;
  const std::string recorded = vault.get(".norv/publish/config.json");
  // The folder `.` is stored as an empty root. The text spans a line break, so this also fixes the
  // order and indentation of the two keys.
  EXPECT_NE(recorded.find("\"kind\": \"folder\",\n    \"root\": \"\""), std::string::npos) << recorded;
}

// A note whose slug climbs out of its place is named in the plan with what is wrong with the
// slug, and the rest of the folder is published without it.
TEST_F(Publish, ASlugThatClimbsLeavesOnlyItsNoteOut) {
  enrol();
  vault.put("notes/up.md", "---\nslug: ../../../x\n---\nUp.\n");
  // One string checked in two places: the plan reports it on standard output, the real publish on
  // standard error.
  const std::string named =
      "  notes/up.md  its `slug:` makes the route /../../../x, and a route cannot hold an empty, `.` or `..` segment; "
      "give it a slug of plain names, such as `about` or `guide/about`\n";
  e2e::Run plan = norv({"publish", "plan", "--folder", "notes"}, false);
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_NE(plan.out.find(named), std::string::npos) << plan.out;
  EXPECT_EQ(plan.out.find("_norv/"), std::string::npos) << plan.out;
  e2e::Run r = norv({"publish", "folder", "notes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
  // Looks through the body of each request made, so the note's text must not have been sent even
  // as an unused blob.
  for (const auto& e : server.journal()) EXPECT_EQ(e.body.find("Up."), std::string::npos) << e.target;
}

TEST_F(Publish, CreateSiteClaimsAndRecords) {
  // Adds an account to the site already seeded by SetUp(); claiming a site uses the account token,
  // not the publish token.
  server.seed(R"({"accounts":[{"email":"a@example.test","password":"pw","token":"acct-token-4711"}]})");
  // Stricter than norv(): the account token must be missing from both streams whether the command
  // succeeds or fails.
  auto account = [&](std::vector<std::string> args) {
    e2e::Run r = run_norv(args, in_dir(vault.dir.str(), {{"SSL_CERT_FILE", ca.ca_pem}, {"NORV_ACCOUNT_TOKEN", "acct-token-4711"}}));
    EXPECT_EQ(r.err.find("acct-token-4711"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("acct-token-4711"), std::string::npos) << r.out;
    return r;
  };
  // The service's own reason for refusing a slug, under the kind "workspace".
  e2e::Run reserved = account({"publish", "create-site", "--server", server.origin(), "--workspace", "_norv"});
  EXPECT_EQ(reserved.status, 1);
  EXPECT_EQ(reserved.err, "norv: invalid workspace: that workspace name is reserved\n");
  // A refused claim must leave no record behind, or later commands would point at a site that was
  // never granted.
  EXPECT_FALSE(fs::exists(vault.dir.path / ".norv/publish/config.json"));

  // A server or workspace holding a control character is refused before the service is asked,
  // and enrolment refuses it before anything is saved or echoed.
  const size_t asked = server.journal().size();
  // The first three lists carry a line break that could forge a header line, in the workspace once
  // and in the server twice. The last carries a terminal escape in the workspace.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"publish", "create-site", "--server", server.origin(), "--workspace", "de\r\nForged: x"},
           {"publish", "create-site", "--server", server.origin() + "\r\nForged: x", "--workspace", "demo"},
           {"publish", "enrol", "--server", server.origin() + "\r\nForged: x", "--site-id", kSite, "--workspace", "demo"},
           {"publish", "enrol", "--server", server.origin(), "--site-id", kSite, "--workspace", "de\x1b[2Jmo"},
       }) {
    e2e::Run forged = account(args);
    EXPECT_EQ(forged.status, 1) << forged.out;
    EXPECT_EQ(forged.out, "");
    // `args[3]` is the value after `--server`. If it equals the plain origin the bad value must be
    // the workspace, otherwise it is the server.
    std::string option = args[3] == server.origin() ? "--workspace" : "--server";
    // Comparing the whole of standard error also proves that the rejected value is not echoed.
    EXPECT_EQ(forged.err, "norv: invalid " + option + ": holds a control character (a line break or tab); nothing was saved\n");
    EXPECT_FALSE(fs::exists(vault.dir.path / ".norv/publish/config.json"));
  }
  // Compared with the earlier count instead of with zero, because the reserved-name request above
  // did reach the service.
  EXPECT_EQ(server.journal().size(), asked);

  e2e::Run links = account({"--json", "publish", "create-site", "--server", server.origin() + "//", "--for-links"});
  ASSERT_EQ(links.status, 0) << links.err;
  EXPECT_TRUE(parses_with_jq(links.out, vault.dir)) << links.out;
  // No `--workspace` was given, so a name is generated: `s-` and ten characters from a to z and 2
  // to 7. The trailing `//` on the server address is accepted as well.
  EXPECT_TRUE(std::regex_search(links.out, std::regex(R"("workspace": "s-[a-z2-7]{10}")"))) << links.out;
  EXPECT_NE(links.out.find("\"scope\": {\n    \"kind\": \"links\"\n  }"), std::string::npos) << links.out;

  // A later claim without --for-links keeps the recorded scope.
  e2e::Run text = account({"publish", "create-site", "--server", server.origin(), "--workspace", " mine "});
  ASSERT_EQ(text.status, 0) << text.err;
  // The workspace was passed as ` mine ` and comes back without its spaces.
  EXPECT_EQ(text.out.rfind("claimed mine on " + server.origin() + "\nsite_id    ", 0), 0u) << text.out;
  // The site's address is on a different host from the server, so it cannot have been built from
  // `--server`.
  EXPECT_NE(text.out.find("\nurl        https://sites.fake.test/mine/\nwrote .norv/publish/config.json\n"),
            std::string::npos)
      << text.out;
  const std::string recorded = vault.get(".norv/publish/config.json");
  EXPECT_NE(recorded.find("\"workspace\": \"mine\""), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("\"kind\": \"links\""), std::string::npos) << recorded;

  // Calls run_norv() directly, since the `account` helper would supply the token whose absence is
  // being tested.
  e2e::Run none = run_norv({"publish", "create-site", "--server", server.origin(), "--workspace", "x"},
                           in_dir(vault.dir.str(), {{"SSL_CERT_FILE", ca.ca_pem}}));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("invalid auth: no account token"), std::string::npos) << none.err;
}

// A vault named by a relative path (--vault P, ./P, NORV_VAULT=P) publishes as one named by its
// absolute path; create-site checks it can record the site before the service claims anything.
TEST_F(Publish, RelativeVaultPathsWorkAlike) {
  server.seed(R"({"accounts":[{"email":"a@example.test","password":"pw","token":"acct-token-4711"}]})");
  // The program is started in the vault's parent directory, where the vault's bare folder name is
  // a valid relative path.
  const std::string parent = vault.dir.path.parent_path().string();
  const std::string name = vault.dir.path.filename().string();
  struct Form {
    const char* label;
    std::vector<std::string> flag;
    std::map<std::string, std::string> env;
  };
  const std::vector<Form> forms = {
      {"--vault P", {"--vault", name}, {}},
      {"--vault ./P", {"--vault", "./" + name}, {}},
      {"NORV_VAULT=P", {}, {{"NORV_VAULT", name}}},
  };
  // Gives the workspaces `rel0`, `rel1` and `rel2`, so the three forms do not compete for one name
  // on the shared server.
  int n = 0;
  for (const auto& f : forms) {
    SCOPED_TRACE(f.label);
    std::map<std::string, std::string> e = f.env;
    e["SSL_CERT_FILE"] = ca.ca_pem;
    e["NORV_ACCOUNT_TOKEN"] = "acct-token-4711";
    // Captures `e` by reference, so the publish token added further down reaches the later runs.
    // The vault flag goes in front of the command.
    auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), f.flag.begin(), f.flag.end());
      return run_norv(args, in_dir(parent, e));
    };
    const std::string ws = "rel" + std::to_string(n++);
    e2e::Run site = run({"publish", "create-site", "--server", server.origin(), "--workspace", ws});
    ASSERT_EQ(site.status, 0) << site.err;
    EXPECT_NE(vault.get(".norv/publish/config.json").find("\"workspace\": \"" + ws + "\""), std::string::npos);
    // Replaces the site just claimed with the seeded one, because `kToken` belongs to that site.
    // This is why `status` reports `demo` and not the `rel` name.
    e2e::Run enrol = run({"publish", "enrol", "--server", server.origin(), "--site-id", kSite, "--workspace", "demo"});
    ASSERT_EQ(enrol.status, 0) << enrol.err;
    e["NORV_PUBLISH_TOKEN"] = kToken;
    e2e::Run plan = run({"publish", "plan"});
    EXPECT_EQ(plan.status, 0) << plan.err;
    e2e::Run push = run({"publish", "push"});
    EXPECT_EQ(push.status, 0) << push.err;
    e2e::Run status = run({"publish", "status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("workspace    demo\n"), std::string::npos) << status.out;
  }

  // Nowhere to record the site: nothing is claimed.
  fs::remove_all(vault.dir.path / ".norv/publish");
  // A plain file now stands where the directory has to be, so the site's config cannot be written
  // beneath it.
  vault.put(".norv/publish", "a file where the folder goes");
  // Drops the requests of the three loops, so that an empty journal afterwards speaks for the
  // blocked run alone.
  server.clear_journal();
  e2e::Run blocked = run_norv({"--vault", name, "publish", "create-site", "--server", server.origin(), "--workspace", "late"},
                              in_dir(parent, {{"SSL_CERT_FILE", ca.ca_pem}, {"NORV_ACCOUNT_TOKEN", "acct-token-4711"}}));
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find(".norv/publish"), std::string::npos) << blocked.err;
  // GoogleTest evaluates the streamed message only when the check fails, so front() is not called
  // on an empty journal.
  EXPECT_TRUE(server.journal().empty()) << server.journal().front().target;
}

// The console lines (":CONSOLE", which also carries every failed load) of a page loaded in the
// headless browser, and its DOM.
std::pair<std::vector<std::string>, std::string> load_in_browser(const std::string& chromium, const std::string& url) {
  // A new profile for each load means nothing comes from an earlier cache, so the page's files
  // have to be requested from the server again.
  TempDir io;
  // The browser is not given the test authority, so certificate errors are ignored here; curl does
  // the verified requests. `timeout` ends a stuck browser after 120 seconds with a non-zero
  // status, which fails the check below.
  std::string cmd = "timeout 120 " + chromium +
                    " --headless --no-sandbox --ignore-certificate-errors --no-proxy-server --enable-logging=stderr "
                    "--v=0 --user-data-dir=" + io.str("profile") + " --dump-dom '" + url + "' >" + io.str("dom") +
                    " 2>" + io.str("log");
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::string> lines;
  std::istringstream log(slurp(io.str("log")));
  for (std::string line; std::getline(log, line);)
    if (line.find(":CONSOLE") != std::string::npos) lines.push_back(line);
  // The DOM is read into the result before `io` is destroyed on return.
  return {lines, slurp(io.str("dom"))};
}

// Checks that pushed pages work with everything they load, in both layouts: first the plain site
// with a web-linked folder, then a templated folder site.
TEST_F(Publish, PushedSitesLoadInABrowser) {
  const std::string chromium = "/usr/bin/chromium-headless-shell";
  if (!fs::exists(chromium)) GTEST_SKIP() << "no headless browser at " << chromium;
  enrol();
  vault.put(".norv/users/local/links.json",
            R"({"version": 1, "links": [{"id": "abc", "path": "drafts", "created_at": "2026-01-01T00:00:00Z",
               "public": true}]})");
  // A second note in the shared folder, linking to the first, so the link has a page with a
  // working reference to test.
  vault.put("drafts/e.md", "# E\n\nSee [[d]].\n");
  ASSERT_EQ(norv({"publish", "push", "--user", "local"}).status, 0);
  const std::string site = server.origin() + "/demo/";
  // Every request the browser made for a page, asked again: each must be answered with success.
  auto failed_requests = [&] {
    std::vector<std::string> failed;
    for (const auto& e : server.journal()) {
      if (e.method != "GET") continue;
      // Prints just the status code. Redirects are not followed, so a 3xx counts as failed, and so
      // does the `000` curl reports when it gets no answer.
      std::string code = shell("curl -s -o /dev/null -w '%{http_code}' --noproxy '*' --cacert " + ca.ca_pem + " '" +
                               server.origin() + e.target + "'");
      if (code.empty() || code[0] != '2') failed.push_back(e.target + " " + code);
    }
    return failed;
  };
  auto check = [&](const std::string& route, const std::string& want) {
    // Limits the journal to this page, dropping the requests of the previous page and the repeats
    // made by failed_requests().
    server.clear_journal();
    auto [console, dom] = load_in_browser(chromium, site + route);
    EXPECT_TRUE(console.empty()) << route << ": " << console.front();
    EXPECT_NE(dom.find(want), std::string::npos) << route << ": " << dom;
    // Has to come before failed_requests(), which adds requests of its own. It also keeps that
    // check from passing merely because the browser asked for nothing.
    EXPECT_FALSE(server.journal().empty()) << route;
    EXPECT_EQ(failed_requests(), std::vector<std::string>{}) << route;
  };
  // A plain page with its picture, and the generated index page of a web-linked folder.
  check("notes/a", "pic.png");
  check("_s/abc", "<body");
  check("_s/abc/e", "<body");
  // A templated folder site: the template is recorded by `folder` and applied by the next push.
  ASSERT_EQ(norv({"publish", "folder", "notes", "--template", "docs"}).status, 0);
  ASSERT_EQ(norv({"publish", "push"}).status, 0);
  check("a", "_assets/");
}

// Text from the service is untrusted input for a terminal, while tokens and impossible versions
// have to be stopped on the program's side.
TEST_F(Publish, ServiceTextIsFilteredAndTokensStayPrivate) {
  enrol();
  server.script({"GET", ".*/views.*", Script::Action::Answer, 200, {{"Content-Type", "application/json"}},
                 R"({"total": 2, "days": 30, "paths": [{"path": "a\u001b[31m", "views": 2}]})"});
  e2e::Run text = norv({"publish", "views"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
  // The three bytes are U+FFFD in UTF-8. Only the escape character is replaced; `[31m` stays as
  // harmless plain text.
  EXPECT_NE(text.out.find("/a\xEF\xBF\xBD[31m  2"), std::string::npos) << text.out;
  e2e::Run json = norv({"--json", "publish", "views"});
  EXPECT_NE(json.out.find("\\u001b"), std::string::npos) << "JSON keeps the service's text: " << json.out;

  // A token file works in place of the environment; a wrong token fails without showing it.
  put(vault.dir, "tok", "  wrong-" + kToken + "\n");
  // The environment token is left out, so the file is the sole source. norv() already searches for
  // `kToken`, which this token contains; the checks for `wrong-` also catch a leak of just its
  // beginning.
  e2e::Run refused = norv({"--json", "publish", "status", "--token-file", vault.dir.str("tok")}, false);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out.find("wrong-"), std::string::npos) << refused.out;
  EXPECT_EQ(refused.err.find("wrong-"), std::string::npos) << refused.err;
  e2e::Run none = norv({"publish", "status"}, false);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no publish token"), std::string::npos) << none.err;

  // A version past the signed range the service counts in is refused before any request.
  server.clear_journal();
  // This is 2^64 - 1: it still fits an unsigned 64-bit integer but lies above the signed maximum
  // of 2^63 - 1, so parsing alone would not reject it.
  e2e::Run huge = norv({"publish", "rollback", "18446744073709551615"});
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.err, "norv: invalid publish: no site version is as large as 18446744073709551615\n");
  EXPECT_TRUE(server.journal().empty());
}

}  // namespace
}  // namespace norv::e2e
