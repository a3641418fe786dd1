// A whole publish run from a vault against the stand-in service over TLS: the manifest is
// computed, planned, uploaded and committed, and what went over the wire is read back from
// the service's journal.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <optional>

#include "service/client.hpp"
#include "pages/publish/compute.hpp"
#include "pages/publish/push.hpp"
#include "pages/publish/tests/vault_fixture.hpp"
#include "tests/fakes/service/server.hpp"
#include "tests/fakes/sync/server.hpp"
#include "service/tests/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::pages::push {
namespace {

namespace fs = std::filesystem;
using fakes::service::Entry;
using fakes::service::Script;
using fakes::service::Server;

const std::string kSite = "0f8fad5b-d9cb-469f-a165-70867728950e";

using service::testing::EnvGuard;

// Forwards to the real client; lets a test change the vault once the plan is answered.
struct AfterPlan : service::transport::Transport {
  // Held by reference, so the wrapped client must outlive this object.
  service::transport::Transport& inner;
  std::function<void()> then;
  AfterPlan(service::transport::Transport& t, std::function<void()> f) : inner(t), then(std::move(f)) {}
  service::SiteStatus status() override { return inner.status(); }
  service::PlanAccepted plan(const service::PlanRequest& r) override {
    // The service answers for the old manifest first and the callback runs after that, so push
    // receives a plan for bytes the disk may no longer hold. Calling back before the request would
    // not put the change between the answer and the uploads.
    service::PlanAccepted a = inner.plan(r);
    then();
    return a;
  }
  void put_page(const proto::pages::PageHash& h, std::string_view b) override { inner.put_page(h, b); }
  service::CommitAccepted commit(int64_t v) override { return inner.commit(v); }
};

class PublishRun : public testing::VaultFixture {
 protected:
  // Optional, so that the directory is created in suite setup and removed in suite teardown rather
  // than at program start and exit.
  static inline std::optional<norv::test_support::TempDir> cadir;
  static inline fakes::sync::TestCa ca;
  static void SetUpTestSuite() {
    cadir.emplace(norv::test_support::TempDirOptions{.prefix = "norv-publish-run", .pid_name = true});
    ca = fakes::sync::make_test_ca(cadir->path(), "IP:127.0.0.1");
  }
  static void TearDownTestSuite() { cadir.reset(); }

  // Members are initialized after the suite setup and before SetUp(), so the variable already
  // points at the test CA when the clients are built. The string belongs to the static ca, which
  // outlives each fixture.
  EnvGuard roots{"SSL_CERT_FILE", ca.ca_pem.c_str()};
  EnvGuard rootdir{"SSL_CERT_DIR", nullptr};
  // Environment names are case-sensitive, so both spellings of each proxy variable are covered; a
  // proxy set on the host could otherwise take the requests meant for the local server.
  EnvGuard p1{"HTTPS_PROXY", nullptr}, p2{"https_proxy", nullptr}, p3{"ALL_PROXY", nullptr}, p4{"all_proxy", nullptr};

  std::unique_ptr<Server> server;
  std::unique_ptr<service::Client> client, hasty;
  std::vector<std::string> progress;

  void SetUp() override {
    // Goes first, because put() and the vault come from the base fixture.
    VaultFixture::SetUp();
    fakes::service::Options o;
    o.cert_pem = ca.cert_pem;
    o.key_pem = ca.key_pem;
    // A hung answer ends by this deadline at the latest.
    o.hang_limit = std::chrono::milliseconds(5000);
    server = std::make_unique<Server>(o);
    // The token and workspace here must match the credentials and config given to the clients
    // below, and served() builds its address from the same workspace name.
    server->seed(R"({"sites":[{"id":")" + kSite + R"(","workspace":"demo","token":"t","groups":["staff"]}]})");
    service::config::Config c;
    c.server = server->origin() + "/";
    c.site_id = proto::Uuid::parse(kSite);
    c.workspace = "demo";
    // Every request ends by these limits; the hasty client waits only briefly for an answer.
    service::agent::Options bounded;
    bounded.connect_timeout = std::chrono::milliseconds(10000);
    bounded.idle_timeout = std::chrono::milliseconds(10000);
    client = std::make_unique<service::Client>(c, service::config::Credentials{"t"}, bounded);
    service::agent::Options brief = bounded;
    // Well under the server's 5000 ms hang limit, so this client gives up on a hung plan before
    // the server ends it. Just the idle limit is shortened; connecting may still take 10 seconds.
    brief.idle_timeout = std::chrono::milliseconds(300);
    hasty = std::make_unique<service::Client>(c, service::config::Credentials{"t"}, brief);

    // The embed is what brings pic.png into the manifest as an asset; the two notes become its
    // pages.
    put("notes/a.md", "---\ntitle: A\n---\n# A\n\n![[pic.png]]\n");
    put("notes/b.md", "# B\n\n[[a]]\n");
    put("notes/pic.png", "PNG-1");
    // Lies outside the published folder, so the count of two pages also shows that the scope
    // holds.
    put("elsewhere.md", "# not in the folder\n");
  }
  void TearDown() override {
    // Both clients go before the server they talk to, and the vault goes last.
    client.reset();
    hasty.reset();
    server.reset();
    VaultFixture::TearDown();
  }

  // Reads the vault anew at each call, so a put() made earlier shows up in the next manifest but
  // never in one already computed.
  manifest::Manifest compute() { return manifest::compute_with_links(*v, manifest::PublishScope::folder("notes"), {}); }

  PushReport run(const manifest::Manifest& m, service::transport::Transport* t = nullptr) {
    // Clears the record of requests, not the pages the service has stored, which later runs rely
    // on being reused. When push throws, the requests made up to then stay readable through
    // wire().
    server->clear_journal();
    progress.clear();
    return push(*v, t ? *t : *client, m, [&](const PushProgress& p) {
      progress.push_back(fmt::format("{} {}/{} {}/{}", p.path, p.index, p.count, p.bytes_done, p.bytes_total));
    });
  }

  // "METHOD target" of each request of the last run.
  std::vector<std::string> wire() {
    std::vector<std::string> out;
    for (const Entry& e : server->journal()) out.push_back(e.method + " " + e.target);
    return out;
  }
  std::string put_of(const proto::pages::PageHash& h) { return "PUT /v1/pages/" + h.to_hex(); }
  const std::string status_line = "GET /v1/sites/" + kSite;
  const std::string plan_line = "POST /v1/sites/" + kSite + "/publish/plan";
  const std::string commit_line = "POST /v1/sites/" + kSite + "/publish/commit";

  // Sends a status request of its own, which lands in the journal too, so a test must read wire()
  // before it calls this.
  std::optional<int64_t> live() { return client->status().live_version; }
  std::string served(const std::string& route) {
    // A separate agent that is given no site credentials, so it sees what a visitor would. A
    // status other than 200 comes back as text such as "HTTP 404", which then shows up in the
    // failed comparison.
    service::agent::Agent browser;
    auto r = browser.send({"GET", server->origin() + "/demo/" + route, std::nullopt, std::nullopt, std::nullopt});
    return r.status == 200 ? r.body : "HTTP " + std::to_string(r.status);
  }
};

TEST_F(PublishRun, UploadsWhatTheSiteLacksAndCommits) {
  manifest::Manifest m = compute();
  ASSERT_EQ(m.pages.size(), 2u);
  ASSERT_EQ(m.assets.size(), 1u);
  const manifest::Page &a = m.pages[0], &b = m.pages[1], &pic = m.assets[0];
  ASSERT_EQ(a.meta.path, "a");
  ASSERT_EQ(pic.meta.path, "pic.png");
  EXPECT_FALSE(pic.body);  // read again at upload time

  PushReport r = run(m);
  // Uploads follow the manifest, pages before assets, and the commit comes after the last of them.
  // The journal indexes used below depend on this order.
  EXPECT_EQ(wire(), (std::vector<std::string>{status_line, plan_line, put_of(a.meta.hash), put_of(b.meta.hash),
                                              put_of(pic.meta.hash), commit_line}));
  auto j = server->journal();
  EXPECT_EQ(j[1].body, service::plan_body(m.plan()));
  EXPECT_EQ(j[2].body, *a.body);
  EXPECT_EQ(j[3].body, *b.body);
  EXPECT_EQ(j[4].body, "PNG-1");
  EXPECT_EQ(j[5].body, service::version_body(1));
  for (const Entry& e : j) EXPECT_EQ(e.authorization, "Bearer t");

  // The 5 is the length of "PNG-1". The progress lines carry running sums: a alone, then a plus b,
  // then the total.
  const uint64_t total = a.meta.size + b.meta.size + 5;
  EXPECT_EQ(progress, (std::vector<std::string>{
                          fmt::format("notes/a.md 1/3 {}/{}", a.meta.size, total),
                          fmt::format("notes/b.md 2/3 {}/{}", a.meta.size + b.meta.size, total),
                          fmt::format("notes/pic.png 3/3 {}/{}", total, total),
                      }));
  EXPECT_FALSE(r.previous_live);
  EXPECT_EQ(r.commit.version, 1);
  EXPECT_EQ(r.commit.page_count, 2u);
  EXPECT_EQ(r.pages, 2u);
  EXPECT_EQ(r.assets, 1u);
  EXPECT_EQ(r.uploaded, 3u);
  EXPECT_EQ(r.uploaded_bytes, total);
  EXPECT_EQ(r.reused, 0u);
  EXPECT_FALSE(r.unchanged);
  EXPECT_EQ(served("a"), *a.body);
  EXPECT_EQ(served("pic.png"), "PNG-1");

  // Nothing changed: nothing goes up, and the commit is still sent.
  r = run(compute());
  // The service already holds the three hashes, so the plan asks for nothing and names version 1
  // again. That equals the version live before the run, which is why unchanged is true.
  EXPECT_EQ(wire(), (std::vector<std::string>{status_line, plan_line, commit_line}));
  EXPECT_EQ(r.previous_live, 1);
  EXPECT_EQ(r.commit.version, 1);
  EXPECT_EQ(r.uploaded, 0u);
  EXPECT_EQ(r.uploaded_bytes, 0u);
  EXPECT_EQ(r.reused, 3u);
  EXPECT_TRUE(r.unchanged);
  EXPECT_TRUE(progress.empty());

  // One edited note: exactly its page goes up, as a new version.
  put("notes/b.md", "# B again\n");
  manifest::Manifest edited = compute();
  const manifest::Page& b2 = edited.pages[1];
  // Guards the index: if the pages came in another order, the checks below would look at the wrong
  // note.
  ASSERT_EQ(b2.source, "notes/b.md");
  r = run(edited);
  EXPECT_EQ(wire(), (std::vector<std::string>{status_line, plan_line, put_of(b2.meta.hash), commit_line}));
  EXPECT_EQ(server->journal()[2].body, *b2.body);
  EXPECT_EQ(r.previous_live, 1);
  EXPECT_EQ(r.commit.version, 2);
  EXPECT_EQ(r.uploaded, 1u);
  // Three manifest entries less one upload.
  EXPECT_EQ(r.reused, 2u);
  EXPECT_FALSE(r.unchanged);
  EXPECT_EQ(live(), 2);
  EXPECT_EQ(served("b"), *b2.body);
}

TEST_F(PublishRun, PictureChangedAfterThePlanStopsBeforeTheCommit) {
  manifest::Manifest m = compute();
  // The manifest keeps the hash of "PNG-1" and the service asks for that hash, while the file read
  // at upload time now has other bytes.
  AfterPlan grow(*client, [&] { put("notes/pic.png", "PNG-1 and then some"); });
  try {
    run(m, &grow);
    FAIL() << "the run went through";
  } catch (const service::error::Error& e) {
    EXPECT_EQ(e.kind(), service::error::Kind::Rejected);
    EXPECT_EQ(e.reason(), service::error::RejectReason::MissingBlob);
    EXPECT_EQ(e.text(), "notes/pic.png changed on disk while publishing; re-run `norv publish push`");
  }
  // The pages went up before the picture was reached; nothing was committed.
  EXPECT_EQ(wire(), (std::vector<std::string>{status_line, plan_line, put_of(m.pages[0].meta.hash),
                                              put_of(m.pages[1].meta.hash)}));
  EXPECT_FALSE(live());

  // A fresh run asks only for what the site still lacks.
  manifest::Manifest again = compute();
  PushReport r = run(again);
  // The two pages sent by the failed run were kept although no commit followed, so just the new
  // picture is needed.
  EXPECT_EQ(wire(), (std::vector<std::string>{status_line, plan_line, put_of(again.assets[0].meta.hash), commit_line}));
  EXPECT_EQ(r.uploaded, 1u);
  EXPECT_EQ(served("pic.png"), "PNG-1 and then some");
}

TEST_F(PublishRun, RefusalsEndTheRunWhereTheyHappen) {
  auto answer = [](const char* method, const char* pattern, int status, std::string body) {
    Script s;
    s.method = method;
    s.pattern = pattern;
    s.status = status;
    // JSON answers are told apart by their first character; a plain body such as "disk full" goes
    // out without the header.
    if (body.starts_with("{")) s.headers = {{"Content-Type", "application/json"}};
    s.body = std::move(body);
    return s;
  };
  Script hang;
  hang.method = "POST";
  hang.pattern = ".*/publish/plan";
  hang.action = Script::Action::Hang;
  // The same string goes into the scripted need list and into the expected error text.
  const std::string none(64, '0');
  struct Case {
    const char* name;
    Script script;
    service::error::Kind kind;
    std::optional<service::error::RejectReason> reason;
    std::string text;  // empty: not compared
    size_t puts;       // uploads sent before the run ended
    size_t commits;
    bool hasty = false;
  };
  // Each run has two changed files to send. A failed upload therefore stops after 1 PUT, a refused
  // commit comes after 2, and a plan that fails leaves 0.
  const Case cases[] = {
      {"plan refused", answer("POST", ".*/publish/plan", 422, R"({"reject":"unknown_group","detail":"nobody"})"),
       service::error::Kind::Rejected, service::error::RejectReason::UnknownGroup, "", 0, 0},
      {"plan names a blob the manifest lacks",
       answer("POST", ".*/publish/plan", 200, R"({"version":9,"need":[")" + none + R"("],"need_bytes":1})"),
       service::error::Kind::Protocol, std::nullopt, "server asked for " + none + ", which is not in this manifest", 0, 0},
      {"upload fails", answer("PUT", "/v1/pages/.*", 500, "disk full"), service::error::Kind::Server, std::nullopt, "", 1, 0},
      // The uploads stay on the service.
      {"commit refused", answer("POST", ".*/publish/commit", 409, R"({"reject":"missing_blob","detail":"b"})"),
       service::error::Kind::Rejected, service::error::RejectReason::MissingBlob, "", 2, 1},
      {"no answer to the plan", hang, service::error::Kind::Unreachable, std::nullopt, "", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a freshly seeded service and the first texts of both files, so that
    // the baseline run makes version 1 again, as the last check of the loop expects.
    server->reset();
    server->seed(R"({"sites":[{"id":")" + kSite + R"(","workspace":"demo","token":"t","groups":["staff"]}]})");
    put("notes/b.md", "# B\n\n[[a]]\n");
    put("notes/pic.png", "PNG-1");
    run(compute());  // version 1 is live
    put("notes/b.md", "# B, second\n");
    put("notes/pic.png", "PNG-2");
    manifest::Manifest m = compute();
    // Set after the baseline run; earlier, the script would refuse that run as well.
    server->script(c.script);
    try {
      run(m, c.hasty ? hasty.get() : nullptr);
      ADD_FAILURE() << "the run went through";
    } catch (const service::error::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.message();
      if (c.reason) {
        EXPECT_EQ(e.reason(), *c.reason) << e.message();
      }
      if (!c.text.empty()) {
        EXPECT_EQ(e.text(), c.text);
      }
    }
    std::vector<std::string> w = wire();
    // Must stop the test here, since the next two lines index the list.
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], status_line);
    EXPECT_EQ(w[1], plan_line);
    size_t puts = 0, commits = 0;
    for (const auto& line : w) {
      // Adds a bool, so each matching line counts as 1.
      puts += line.starts_with("PUT ");
      commits += line == commit_line;
    }
    EXPECT_EQ(puts, c.puts);
    EXPECT_EQ(commits, c.commits);
    // The scripts match plan, upload or commit requests, so this status request still gets the
    // service's own answer.
    EXPECT_EQ(live(), 1);  // the version live before the run stays live
  }
}

TEST_F(PublishRun, AStatusThatFailsDoesNotStopTheRun) {
  // Makes version 1 live, so the second run has nothing to upload and its report depends on the
  // status answer alone.
  run(compute());
  Script gone;
  gone.method = "GET";
  gone.pattern = "/v1/sites/" + kSite;
  gone.status = 404;
  gone.once = true;
  server->script(gone);
  PushReport r = run(compute());
  // The refused status request did reach the service, so it is still the first line of the
  // journal.
  EXPECT_EQ(wire(), (std::vector<std::string>{status_line, plan_line, commit_line}));
  EXPECT_FALSE(r.previous_live);
  EXPECT_EQ(r.uploaded, 0u);
  EXPECT_FALSE(r.unchanged);  // nothing went up, but the previous version could not be seen
}

}  // namespace
}  // namespace norv::pages::push
