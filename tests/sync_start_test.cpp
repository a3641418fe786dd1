// `sync start` and `spaces` as a user runs them, against the stand-in sync service over wss
// with the test authority: a note carried across two vaults by one-cycle runs, a continuous
// run with its event stream ended by `sync stop`, the lease taken before any state is written,
// a note another program appends to while pulls merge into it, and the spaces command's checks
// on its --user folder.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/fakes/service/server.hpp"
#include "tests/fakes/sync/process.hpp"
#include "tests/fakes/sync/server.hpp"
#include "tests/support.hpp"
#include "tests/sync_support.hpp"
#include "tests/paths.hpp"

using RunResult = norv::e2e::Run;
using norv::e2e::RunOptions;
using norv::e2e::TempDir;
using norv::e2e::TestVault;
using norv::e2e::Background;
using norv::fakes::sync::FakeSyncProcess;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace norv::e2e::sync_support;

namespace {


std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// Counts the opens of one file by any process, as the kernel reports them: a runner that reads
// the file once a tick shows each tick here.
class OpenCount {
 public:
  explicit OpenCount(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenCount() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCount(const OpenCount&) = delete;
  OpenCount& operator=(const OpenCount&) = delete;
  bool watching() const { return fd_ >= 0; }
  // Waits until the file has been opened `n` times since the watch began; false at the bound.
  bool wait_for(int n, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (opens_ < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      alignas(inotify_event) char buf[4096];
      for (ssize_t got; (got = ::read(fd_, buf, sizeof buf)) > 0;)
        for (ssize_t at = 0; at < got;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          if (e->mask & IN_OPEN) ++opens_;
          at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    return true;
  }

 private:
  int fd_;
  int opens_ = 0;
};

class SyncStart : public ::testing::Test {
 protected:
  TempDir tls;
  std::unique_ptr<FakeSyncProcess> fake;
  void SetUp() override {
    fake = std::make_unique<FakeSyncProcess>(std::vector<std::string>{"--tls-dir", tls.str("tls"), "--lifetime", "300"});
    ASSERT_TRUE(fake->started()) << fake->stderr_text();
  }
};

TEST_F(SyncStart, OneCycleRunsCarryANoteAcrossTwoVaults) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"hello.md", "# Hello\n\nfrom a\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");

  RunResult ra = run_in(a, {"sync", "start", "--once"}, sync_env(*fake));
  ASSERT_EQ(ra.status, 0) << ra.err;
  // The engine's events come first, one text line each, then the summary.
  EXPECT_NE(ra.out.find("Connected to the sync server\n"), std::string::npos) << ra.out;
  EXPECT_NE(ra.out.find("\napplied 0 op(s), pushed 1 op(s), 16 B uploaded, seq 1\n"), std::string::npos) << ra.out;

  RunResult rb = run_in(b, {"--json", "sync", "start", "--once"}, sync_env(*fake));
  ASSERT_EQ(rb.status, 0) << rb.err;
  // --json shapes the result, which standard output holds alone.
  auto j = nlohmann::json::parse(rb.out);
  EXPECT_GE(j["applied"].get<int>(), 1) << rb.out;
  EXPECT_EQ(j["spaces"], nlohmann::json::array());
  EXPECT_EQ(j["pushed"], 0);
  EXPECT_EQ(b.get("hello.md"), "# Hello\n\nfrom a\n");
  // Nothing a user keeps secret reaches any output.
  for (const RunResult* r : {&ra, &rb}) {
    EXPECT_EQ(r->out.find(kPassword), std::string::npos);
    EXPECT_EQ(r->err.find(kPassword), std::string::npos);
    EXPECT_EQ(r->out.find("good-token"), std::string::npos);
    EXPECT_EQ(r->err.find("good-token"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(a.dir.path / ".norv/sync/runner.json")) << "the lease is released when the run ends";
}

// The whole road a user takes: the vault made on the account service, both devices enrolled
// with its salt against the sync endpoint, and one cycle on each.
TEST(SyncRoad, CreateVaultEnrolAndOneCycleEachCarryANote) {
  TempDir tls;
  auto ca = norv::fakes::sync::make_test_ca(tls.path);  // shared by both stand-ins
  norv::fakes::service::Options so;
  so.cert_pem = ca.cert_pem;
  so.key_pem = ca.key_pem;
  norv::fakes::service::Server service(so);
  service.seed(R"({"accounts":[{"email":"a@example.com","password":"x","token":"acct-token-51"}]})");
  FakeSyncProcess fake({"--tls-dir", tls.str(), "--lifetime", "300"});
  ASSERT_TRUE(fake.started()) << fake.stderr_text();
  std::map<std::string, std::string> env = {{"SSL_CERT_FILE", ca.ca_pem},
                                            {"NORV_ACCOUNT_TOKEN", "acct-token-51"},
                                            {"NORV_SYNC_PASSWORD", kPassword},
                                            {"NORV_SYNC_TOKEN", "good-token"}};
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"road.md", "# Road\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  RunResult made = run_in(a, {"--json", "sync", "create-vault", "--server", service.origin(), "--name", "Notes", "--yes"}, env);
  ASSERT_EQ(made.status, 0) << made.err;
  auto j = nlohmann::json::parse(made.out);
  std::string id = j["vault_id"], salt = j["salt"];
  for (const TestVault* v : {&a, &b}) {
    RunResult r = run_in(*v, {"sync", "enrol", "--server", fake.url(), "--vault-id", id, "--salt", salt}, env);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The account token is found, but the sync endpoint's host answers no account requests.
  RunResult ra = run_in(a, {"sync", "start", "--once"}, env);
  ASSERT_EQ(ra.status, 0) << ra.err;
  EXPECT_NE(ra.out.find("pushed 1 op(s)"), std::string::npos) << ra.out;
  RunResult rb = run_in(b, {"sync", "start", "--once"}, env);
  ASSERT_EQ(rb.status, 0) << rb.err;
  EXPECT_EQ(b.get("road.md"), "# Road\n");
  for (const RunResult* r : {&made, &ra, &rb})
    for (const char* secret : {"acct-token-51", kPassword, "good-token"}) {
      EXPECT_EQ(r->out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(r->err.find(secret), std::string::npos) << secret;
    }
}

// At a terminal the key derivation and the cycle each show a line the next output replaces;
// with --json nothing but the result is written.
TEST_F(SyncStart, ProgressLinesOnlyAtATerminalAndNeverWithJson) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "needs script";
  for (bool json : {false, true}) {
    TestVault v(std::vector<std::pair<std::string, std::string>>{{"n.md", "n\n"}});
    enrol(v, fake->url(), "laptop");
    std::string cmd = std::string(NORV_BIN) + (json ? " --json" : "") + " sync start --once";
    std::string out = norv::e2e::shell("cd '" + v.dir.str() + "' && env -i PATH=/usr/bin:/bin HOME='" + v.dir.str() +
                                       "' SSL_CERT_FILE='" + fake->ca() + "' NORV_SYNC_TOKEN=good-token NORV_SYNC_PASSWORD='" +
                                       kPassword + "' script -qec \"" + cmd + "\" /dev/null; echo \"rc=$?\"");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    bool shown = out.find("\rderiving the vault keys…\033[K") != std::string::npos &&
                 out.find("\rsyncing…\033[K") != std::string::npos;
    EXPECT_EQ(shown, !json) << out;
  }
}

TEST_F(SyncStart, ALiveRunnerIsRefusedBeforeAnyStateIsWritten) {
  TestVault v(std::vector<std::pair<std::string, std::string>>{{"n.md", "n\n"}});
  enrol(v, fake->url(), "laptop");
  ASSERT_EQ(run_in(v, {"sync", "start", "--once"}, sync_env(*fake)).status, 0);
  std::string state_before = v.get(".norv/sync/state.json");
  ASSERT_FALSE(state_before.empty());
  v.put("m.md", "m\n");  // a change the refused run must not plan or record
  // A runner that lives (this test's own process) and beats now.
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  v.put(".norv/sync/runner.json", "{\"pid\": " + std::to_string(::getpid()) +
                                      ", \"device_id\": \"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a51\", \"started_at\": "
                                      "\"2026-01-01T00:00:00Z\", \"heartbeat_ms\": " +
                                      std::to_string(now_ms) + ", \"connected\": true}");
  RunResult r = run_in(v, {"sync", "start", "--once"}, sync_env(*fake));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("norv: invalid sync: another sync runner holds this vault (pid " + std::to_string(::getpid()) +
                            ", heartbeat ",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(v.get(".norv/sync/state.json"), state_before);
  EXPECT_TRUE(fs::exists(v.dir.path / ".norv/sync/runner.json")) << "the other runner's lease stays";
}

TEST_F(SyncStart, AContinuousRunStreamsItsStatusAndEndsOnSyncStop) {
  TestVault v(std::vector<std::pair<std::string, std::string>>{{"first.md", "first\n"}});
  enrol(v, fake->url(), "laptop");
  TempDir io;
  Background bg(v, {"sync", "start", "--json-events"}, sync_env(*fake), io.str());
  std::string runner = v.dir.str(".norv/sync/runner.json");
  ASSERT_TRUE(eventually([&] { return fs::exists(runner); })) << norv::e2e::slurp(bg.err_path);
  // The first cycle pushes the note; a later change wakes the engine through the watcher.
  ASSERT_TRUE(eventually([&] { return norv::e2e::slurp(bg.out_path).find("\"active\":false") != std::string::npos; }))
      << norv::e2e::slurp(bg.out_path) << norv::e2e::slurp(bg.err_path);
  v.put("second.md", "second\n");
  ASSERT_TRUE(eventually([&] {
    auto out = norv::e2e::slurp(bg.out_path);
    size_t first = out.find("\"active\":false");
    return first != std::string::npos && out.find("\"active\":false", first + 1) != std::string::npos;
  })) << norv::e2e::slurp(bg.out_path);

  RunResult stop = run_in(v, {"sync", "stop"}, {});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(bg.wait(60s), 0) << norv::e2e::slurp(bg.err_path);
  EXPECT_FALSE(fs::exists(runner));

  std::string all = norv::e2e::slurp(bg.out_path) + norv::e2e::slurp(bg.err_path);
  EXPECT_EQ(all.find(kPassword), std::string::npos);
  EXPECT_EQ(all.find("good-token"), std::string::npos);
  auto lines = lines_of(norv::e2e::slurp(bg.out_path));
  ASSERT_GE(lines.size(), 3u);
  auto first = nlohmann::json::parse(lines.front());
  EXPECT_FALSE(first.contains("t")) << "a status line comes first: " << lines.front();
  EXPECT_EQ(first.size(), 20u) << lines.front();
  // The stream's last pass comes after the runner ended and shows it gone.
  auto last = nlohmann::json::parse(lines.back());
  EXPECT_TRUE(last["runner"].is_null()) << lines.back();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "sync stopped"), 1);
  std::vector<bool> activity;
  size_t logs = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "sync stopped") continue;
    auto j = nlohmann::json::parse(lines[i]);
    if (!j.contains("t")) continue;
    if (j["t"] == "log") {
      ++logs;
      EXPECT_TRUE(j.contains("at") && j.contains("level") && j.contains("message")) << lines[i];
    } else {
      ASSERT_EQ(j["t"], "activity") << lines[i];
      activity.push_back(j["active"].get<bool>());
    }
  }
  EXPECT_GE(logs, 1u);
  ASSERT_GE(activity.size(), 4u);
  for (size_t i = 0; i < activity.size(); ++i) EXPECT_EQ(activity[i], i % 2 == 0) << "activity lines alternate";
  auto st = fake->state();
  EXPECT_EQ(st["vaults"][kVaultId]["ops"].size(), 2u) << st.dump();
}

TEST_F(SyncStart, FailuresBeforeAndAtTheFirstConnection) {
  TempDir io;
  norv::e2e::put(io, "stdin", "from a pipe\n");
  struct Case {
    const char* what;
    std::string server;  // empty: not enrolled
    std::map<std::string, std::string> env;
    std::string err_prefix;
  };
  std::vector<Case> cases = {
      {"never enrolled", "", sync_env(*fake), "norv: invalid sync: sync is not configured for this vault: "},
      {"no password, though standard input is not a terminal", fake->url(),
       {{"NORV_SYNC_TOKEN", "good-token"}, {"SSL_CERT_FILE", fake->ca()}},
       "norv: invalid sync: no sync credentials: set NORV_SYNC_TOKEN and NORV_SYNC_PASSWORD, or pass --token-file and "
       "--password-file\n"},
      {"nothing listens", "wss://127.0.0.1:1/v1/sync", sync_env(*fake), "norv: invalid sync: sync transport: cannot connect"},
  };
  for (const auto& c : cases) {
    TestVault v(std::vector<std::pair<std::string, std::string>>{{"n.md", "n\n"}});
    if (!c.server.empty()) enrol(v, c.server, "laptop");
    RunOptions o = norv::e2e::in_dir(v.dir.str(), c.env);
    o.stdin_path = io.str("stdin");
    RunResult r = norv::e2e::run_norv({"sync", "start", "--once"}, o);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(v.dir.path / ".norv/sync/runner.json")) << c.what;
    if (c.server == "wss://127.0.0.1:1/v1/sync") {
      RunResult st = run_in(v, {"--json", "sync", "status"}, {});
      auto j = nlohmann::json::parse(st.out);
      EXPECT_EQ(j["last_error"].get<std::string>().rfind("sync transport: cannot connect", 0), 0u) << st.out;
    }
  }
}

TEST_F(SyncStart, AnAccountThatCannotBeToldIsAWarningAndTheRunGoesOn) {
  TestVault v(std::vector<std::pair<std::string, std::string>>{{"n.md", "n\n"}});
  enrol(v, fake->url(), "laptop");
  auto env = sync_env(*fake);
  env["NORV_ACCOUNT_TOKEN"] = "account-secret-4711";
  RunResult r = run_in(v, {"sync", "start", "--once"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Could not tell which account this is (invalid auth: ", 0), 0u) << r.out;
  EXPECT_NE(lines[0].find("); shared spaces are not synced this session"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pushed 1 op(s)"), std::string::npos) << r.out;
  for (const char* secret : {"account-secret-4711", kPassword, "good-token"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SyncStart, AMountedSpaceWithoutIdentityIsToldOnceAndLeftOutOfTheVault) {
  const std::string account = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4aaa";
  TestVault v(std::vector<std::pair<std::string, std::string>>{
      {"mine.md", "mine\n"},
      {"team/theirs.md", "theirs\n"},
      {".norv/users/" + account + "/spaces.json",
       "{\"version\": 1, \"spaces\": [{\"vault_id\": \"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4bbb\", \"prefix\": "
       "\"team\", \"name\": \"Team\", \"role\": \"editor\"}]}"}});
  enrol(v, fake->url(), "laptop");
  auto env = sync_env(*fake);
  env["NORV_ACCOUNT_ID"] = account;
  TempDir io;
  Background bg(v, {"sync", "start"}, env, io.str());
  const std::string warning =
      "“Team” is not syncing: this device has no identity key (NORV_IDENTITY_KEY), so shared spaces cannot be unlocked";
  ASSERT_TRUE(eventually([&] {
    auto out = norv::e2e::slurp(bg.out_path);
    return out.find(warning) != std::string::npos && out.find("Fully synced") != std::string::npos;
  })) << norv::e2e::slurp(bg.out_path) << norv::e2e::slurp(bg.err_path);
  // Two more ticks, seen as the runner's reads of the spaces list at the start of each: the
  // tick of the first read has decided for the space again by the second, so a repeat of the
  // reason would be out by then.
  OpenCount reads(v.dir.path / ".norv/users" / account / "spaces.json");
  ASSERT_TRUE(reads.watching());
  ASSERT_TRUE(reads.wait_for(2, 60s)) << "the runner did not tick again";
  ASSERT_EQ(run_in(v, {"sync", "stop"}, {}).status, 0);
  EXPECT_EQ(bg.wait(60s), 0) << norv::e2e::slurp(bg.err_path);
  auto lines = lines_of(norv::e2e::slurp(bg.out_path));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1);
  EXPECT_EQ(lines.back(), "sync stopped");
  auto st = fake->state();
  // The vault's own note and this account's registry went up; the space's note (7 bytes) did not.
  std::vector<uint64_t> sizes;
  for (const auto& op : st["vaults"][kVaultId]["ops"]) sizes.push_back(op["size"].get<uint64_t>());
  std::sort(sizes.begin(), sizes.end());
  ASSERT_EQ(sizes.size(), 2u) << st.dump();
  EXPECT_EQ(sizes[0], 5u);
  EXPECT_NE(sizes[1], 7u);
}

// A space mounted while the runner runs: the vault's engine is opened again without the new
// folder, so what is written there afterwards stays out of the vault's sync.
TEST_F(SyncStart, AMountAddedWhileRunningReopensTheVaultEngineWithoutIt) {
  const std::string account = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4aaa";
  TestVault v(std::vector<std::pair<std::string, std::string>>{{"mine.md", "mine\n"}});
  enrol(v, fake->url(), "laptop");
  auto env = sync_env(*fake);
  env["NORV_ACCOUNT_ID"] = account;
  TempDir io;
  Background bg(v, {"sync", "start"}, env, io.str());
  ASSERT_TRUE(eventually([&] { return norv::e2e::slurp(bg.out_path).find("Fully synced") != std::string::npos; }))
      << norv::e2e::slurp(bg.out_path) << norv::e2e::slurp(bg.err_path);
  v.put("team/.keep.md", "k\n");
  v.put(".norv/users/" + account + "/spaces.json",
        "{\"version\": 1, \"spaces\": [{\"vault_id\": \"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4bbb\", \"prefix\": "
        "\"team\", \"name\": \"Team\", \"role\": \"editor\"}]}");
  const std::string warning =
      "“Team” is not syncing: this device has no identity key (NORV_IDENTITY_KEY), so shared spaces cannot be unlocked";
  ASSERT_TRUE(eventually([&] { return norv::e2e::slurp(bg.out_path).find(warning) != std::string::npos; }))
      << norv::e2e::slurp(bg.out_path);
  v.put("team/later.md", "later in the space\n");
  v.put("mine2.md", "mine too\n");
  // The vault's own change goes up; by then the space's file was seen and left alone.
  ASSERT_TRUE(eventually([&] {
    auto st = fake->state();
    for (const auto& op : st["vaults"][kVaultId]["ops"])
      if (op["size"] == 9) return true;
    return false;
  })) << norv::e2e::slurp(bg.out_path);
  ASSERT_EQ(run_in(v, {"sync", "stop"}, {}).status, 0);
  EXPECT_EQ(bg.wait(60s), 0) << norv::e2e::slurp(bg.err_path);
  auto st = fake->state();
  ASSERT_EQ(st["vaults"][kVaultId]["ops"].size(), 3u) << st.dump();
  for (const auto& op : st["vaults"][kVaultId]["ops"])
    EXPECT_NE(op["size"], 19) << "team/later.md was pushed by the vault's engine";
  EXPECT_FALSE(fs::exists(v.dir.path / ".norv/sync/runner.json"));
}

// Everything kept under the vault's .norv/conflicts, one text.
std::string kept_versions(const TestVault& v) {
  std::string out;
  const fs::path dir = v.dir.path / ".norv/conflicts";
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out += norv::e2e::slurp(e.path().string());
  return out;
}

// While `sync start` merges the other device's edits into a note, another program appends to
// that note line by line. No appended line is lost: each stays in the note or in a version kept
// under .norv/conflicts.
TEST_F(SyncStart, LinesAppendedWhilePullsMergeAreNeverLost) {
  constexpr int kLines = 300;
  const std::string note = "shared.md";
  const std::string head = "---\nrev: 0\n---\n# Shared\n\nmiddle one\nmiddle two\nmiddle three\nmiddle four\n";
  TestVault a(std::vector<std::pair<std::string, std::string>>{{note, head}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  ASSERT_EQ(run_in(a, {"sync", "start", "--once"}, sync_env(*fake)).status, 0);
  ASSERT_EQ(run_in(b, {"sync", "start", "--once"}, sync_env(*fake)).status, 0);
  ASSERT_EQ(b.get(note), head);

  TempDir io_a, io_b;
  Background run_a(a, {"sync", "start"}, sync_env(*fake), io_a.str());
  Background run_b(b, {"sync", "start"}, sync_env(*fake), io_b.str());
  for (const TestVault* v : {&a, &b})
    ASSERT_TRUE(eventually([&] { return fs::exists(v->dir.path / ".norv/sync/runner.json"); }));

  // The other program: each line opened, appended and closed, as a shell's >> does.
  pid_t appender = ::fork();
  if (appender == 0) {
    if (::chdir(b.dir.str().c_str()) != 0) ::_exit(127);
    const std::string script = "i=1; while [ $i -le " + std::to_string(kLines) +
                               " ]; do echo \"appended line $i\" >> " + note + "; i=$((i+1)); sleep 0.01; done";
    ::execl("/bin/sh", "sh", "-c", script.c_str(), (char*)nullptr);
    ::_exit(127);
  }
  ASSERT_GT(appender, 0);
  // Meanwhile the other device edits the note's frontmatter again and again; its own write is
  // guarded by the hash it read, so a refusal only means its engine wrote first.
  int rev = 0, status = 0;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (::waitpid(appender, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(appender, SIGKILL);
      ::waitpid(appender, &status, 0);
      FAIL() << "the appender did not finish";
    }
    if (run_in(a, {"prop", "set", note, "rev=" + std::to_string(rev + 1)}, {}).status == 0) ++rev;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto line = [](int i) { return "appended line " + std::to_string(i) + "\n"; };
  auto has_all = [&](const std::string& text) {
    for (int i = 1; i <= kLines; ++i)
      if (text.find(line(i)) == std::string::npos) return false;
    return true;
  };
  // The devices settle on one text, or the wait ends at its bound; either way no line may be
  // gone from the note the program appended to unless a kept version holds it.
  eventually([&] { return a.get(note) == b.get(note) && has_all(b.get(note)); }, 30s);
  ASSERT_EQ(run_in(a, {"sync", "stop"}, {}).status, 0);
  ASSERT_EQ(run_in(b, {"sync", "stop"}, {}).status, 0);
  EXPECT_EQ(run_a.wait(60s), 0) << norv::e2e::slurp(run_a.err_path);
  EXPECT_EQ(run_b.wait(60s), 0) << norv::e2e::slurp(run_b.err_path);

  const std::string on_b = b.get(note), kept = kept_versions(a) + kept_versions(b);
  int missing = 0;
  for (int i = 1; i <= kLines; ++i)
    if (on_b.find(line(i)) == std::string::npos && kept.find(line(i)) == std::string::npos) ++missing;
  EXPECT_EQ(missing, 0) << on_b;
  EXPECT_GT(rev, 1) << "the other device edited the note while the lines came";
}

// A runner waiting on the server (for its ready, for the end of the backlog, for a commit's
// answer) when `sync stop` comes ends in that wait: the server sees one hello, no wait runs out
// into a reconnection, nothing is committed on top of a backlog not yet seen, and a commit left
// unanswered is sent again, once, by the next run.
TEST_F(SyncStart, AStopEndsEveryWaitOnTheServer) {
  struct Case {
    const char* fault;
  };
  for (auto c : {Case{"no-ready"}, Case{"no-ops-end"}, Case{"no-answer"}}) {
    SCOPED_TRACE(c.fault);
    TempDir tls_dir;
    FakeSyncProcess server({"--tls-dir", tls_dir.str("tls"), "--lifetime", "300"});
    ASSERT_TRUE(server.started()) << server.stderr_text();
    TestVault v(std::vector<std::pair<std::string, std::string>>{{"n.md", "n\n"}});
    enrol(v, server.url(), "laptop");
    ASSERT_TRUE(server.command(std::string("fault ") + c.fault)["ok"].get<bool>());
    auto ops = [&] {
      auto st = server.state();
      return st["vaults"].contains(kVaultId) ? st["vaults"][kVaultId]["ops"].size() : size_t(0);
    };
    auto commits = [&] {
      auto st = server.state();
      return st["vaults"].contains(kVaultId) ? st["vaults"][kVaultId]["commits"].get<size_t>() : size_t(0);
    };
    TempDir io;
    Background bg(v, {"sync", "start"}, sync_env(server), io.str());
    const std::string lease = v.dir.str(".norv/sync/runner.json");
    ASSERT_TRUE(eventually([&] {
      if (std::string(c.fault) == "no-ready") return server.state()["hellos"].get<int>() >= 1;
      if (std::string(c.fault) == "no-answer") return commits() >= 1;
      return norv::e2e::slurp(lease).find("\"connected\":true") != std::string::npos;
    })) << norv::e2e::slurp(bg.err_path);
    ASSERT_EQ(run_in(v, {"sync", "stop"}, {}).status, 0);
    EXPECT_EQ(bg.wait(60s), 0) << norv::e2e::slurp(bg.err_path);
    const std::string err = norv::e2e::slurp(bg.err_path);
    EXPECT_EQ(server.state()["hellos"], 1) << err;
    EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(lease));
    if (std::string(c.fault) == "no-ops-end") EXPECT_EQ(ops(), 0u) << "committed on top of an unseen backlog";
    if (std::string(c.fault) == "no-answer") {
      auto st = nlohmann::json::parse(run_in(v, {"--json", "sync", "status"}, {}).out);
      EXPECT_EQ(st["pending_ops"], 1) << st.dump();
      RunResult again = run_in(v, {"sync", "start", "--once"}, sync_env(server));
      EXPECT_EQ(again.status, 0) << again.err;
      st = nlohmann::json::parse(run_in(v, {"--json", "sync", "status"}, {}).out);
      EXPECT_EQ(st["pending_ops"], 0) << st.dump();
      EXPECT_EQ(ops(), 1u);
    }
  }
}

// A stop request written before a runner began to start is an old one and goes; one written
// after (a `sync stop` typed before the runner took its lease) ends the runner at once.
TEST_F(SyncStart, OnlyAStopRequestOlderThanTheStartIsCleared) {
  TestVault v(std::vector<std::pair<std::string, std::string>>{{"n.md", "n\n"}});
  enrol(v, fake->url(), "laptop");
  const fs::path stop = v.dir.path / ".norv/sync/stop";
  fs::create_directories(stop.parent_path());
  TempDir io;

  std::ofstream(stop) << "2020-01-01T00:00:00Z";
  fs::last_write_time(stop, fs::file_time_type::clock::now() + std::chrono::minutes(1));
  {
    Background bg(v, {"sync", "start"}, sync_env(*fake), io.str());
    EXPECT_EQ(bg.wait(60s), 0) << norv::e2e::slurp(bg.err_path);
    const std::string said = norv::e2e::slurp(bg.out_path) + norv::e2e::slurp(bg.err_path);
    EXPECT_NE(said.find("sync stopped"), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(stop)) << "the request stays: the vault remains paused";
    EXPECT_EQ(fake->state()["hellos"], 0) << "stopped before it said hello";
  }

  fs::last_write_time(stop, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  Background bg(v, {"sync", "start"}, sync_env(*fake), io.str());
  ASSERT_TRUE(eventually([&] { return fake->state()["hellos"].get<int>() >= 1; })) << norv::e2e::slurp(bg.err_path);
  EXPECT_FALSE(fs::exists(stop));
  ASSERT_EQ(run_in(v, {"sync", "stop"}, {}).status, 0);
  EXPECT_EQ(bg.wait(60s), 0) << norv::e2e::slurp(bg.err_path);
}

// A runner killed mid-write leaves its temporary; the next runner removes it as it starts,
// before any wait for the server, however recent it is.
TEST_F(SyncStart, ARunnerSweepsTemporariesOfAWriterThatIsGoneAsItStarts) {
  TestVault v(std::vector<std::pair<std::string, std::string>>{{"n.md", "n\n"}});
  // Nothing listens: the first connection fails and the runner ends.
  enrol(v, "wss://127.0.0.1:1/v1/sync", "laptop");
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = ".big.dat.norv-tmp-" + std::to_string(gone) + "-5eed";
  const std::string alive = "sub/.n.md.norv-tmp-" + std::to_string(::getpid()) + "-abc";
  for (const auto& p : {dead, alive}) v.put(p, std::string(4096, 'x'));
  RunResult r = run_in(v, {"sync", "start"}, sync_env(*fake));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(fs::exists(v.dir.path / dead));
  EXPECT_TRUE(fs::exists(v.dir.path / alive)) << "a living writer's stays";
}

TEST(SpacesCommand, TheUserNamesOneFolderUnderUsers) {
  TestVault v(std::vector<std::pair<std::string, std::string>>{});
  struct Case {
    const char* user;
    const char* shown;  // trimmed
  } cases[] = {{"../..", "../.."}, {"a/b", "a/b"}, {"a\\b", "a\\b"}, {".hidden", ".hidden"}, {" ", ""}};
  for (const auto& c : cases) {
    for (const char* sub : {"list", "relocate"}) {
      RunResult r = v.run({"spaces", sub, "--user", c.user});
      EXPECT_EQ(r.status, 1) << sub << " " << c.user;
      EXPECT_EQ(r.err, std::string("norv: invalid spaces: `") + c.shown + "` is not a user folder under .norv/users/\n")
          << sub << " " << c.user;
    }
  }
}

}  // namespace
