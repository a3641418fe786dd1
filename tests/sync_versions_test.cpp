// Two devices syncing through the stand-in service in the ways that used to lose a version or
// hang a runner: a folder renamed while a note in it was edited, a stop asked for while a pull
// waits for content that does not come, the one JSON document of `--json`, and the last line of
// a cycle that set changes aside.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "tests/fakes/sync/process.hpp"
#include "tests/support.hpp"
#include "tests/sync_support.hpp"

using norv::e2e::Background;
using norv::e2e::TempDir;
using norv::e2e::TestVault;
using norv::fakes::sync::FakeSyncProcess;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace norv::e2e::sync_support;

namespace {

// Enrolled as `enrol` does, with the blob wait given: content that never comes then costs a
// test that long, not the default half a minute.
void enrol_waiting(const TestVault& v, const std::string& server, const std::string& device, uint64_t blob_wait_ms) {
  v.put(".norv/sync/config.json", std::string("{\n  \"server\": \"") + server + "\",\n  \"vault_id\": \"" + kVaultId +
                                      "\",\n  \"salt\": \"" + kSalt + "\",\n  \"device_name\": \"" + device +
                                      "\",\n  \"poll_ms\": 300,\n  \"blob_wait_ms\": " + std::to_string(blob_wait_ms) +
                                      "\n}\n");
}

class SyncVersions : public ::testing::Test {
 protected:
  TempDir tls;
  std::unique_ptr<FakeSyncProcess> fake;
  void SetUp() override {
    fake = std::make_unique<FakeSyncProcess>(std::vector<std::string>{"--tls-dir", tls.str("tls"), "--lifetime", "300"});
    ASSERT_TRUE(fake->started()) << fake->stderr_text();
  }
  norv::e2e::Run once(const TestVault& v, std::vector<std::string> flags = {}) {
    std::vector<std::string> args = std::move(flags);
    for (const char* w : {"sync", "start", "--once"}) args.push_back(w);
    return run_in(v, args, sync_env(*fake));
  }
};

// A folder renamed while a note in it is edited, in one cycle: the move carries the note's new
// content, which must be on the server before the other device is told of it.
TEST_F(SyncVersions, AFolderRenamedWhileANoteInItIsEditedCarriesTheNewContent) {
  struct Case {
    const char* what;
    std::string from, to;
  };
  for (const Case& c : {Case{"a rename", "d", "e"}, Case{"a case-only rename", "Notes", "notes"}}) {
    SCOPED_TRACE(c.what);
    TempDir tls2;
    FakeSyncProcess server({"--tls-dir", tls2.str("tls"), "--lifetime", "300"});
    ASSERT_TRUE(server.started()) << server.stderr_text();
    TestVault a(std::vector<std::pair<std::string, std::string>>{{c.from + "/x.md", "first line\n"},
                                                                 {c.from + "/y.md", "left as it is\n"}});
    TestVault b(std::vector<std::pair<std::string, std::string>>{});
    enrol_waiting(a, server.url(), "laptop", 2000);
    enrol_waiting(b, server.url(), "desktop", 2000);
    auto run = [&](const TestVault& v) {
      auto r = run_in(v, {"sync", "start", "--once"}, sync_env(server));
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      return r;
    };
    run(a);
    run(b);
    ASSERT_EQ(b.get(c.from + "/x.md"), "first line\n");

    a.put(c.from + "/x.md", "first line\nappended before the rename\n");
    fs::rename(a.dir.path / c.from, a.dir.path / c.to);
    run(a);
    // Every op the server took names content it holds.
    auto held = server.command("state")["state"]["vaults"][kVaultId];
    for (const auto& op : held["ops"]) {
      if (op["kind"] == "del") continue;
      std::vector<std::string> ids;
      if (op.contains("cid")) ids.push_back(op["cid"]);
      if (op.contains("chunks"))
        for (const auto& id : op["chunks"]) ids.push_back(id);
      for (const auto& id : ids) EXPECT_TRUE(held["blobs"].contains(id)) << "op " << op.dump() << " names absent " << id;
    }
    auto rb = run(b);
    EXPECT_EQ(rb.out.find("never arrived"), std::string::npos) << rb.out;
    auto ta = tree(a), tb = tree(b);
    EXPECT_EQ(ta, tb) << "a: " << dump(ta) << "\nb: " << dump(tb);
    EXPECT_EQ(tb[c.to + "/x.md"], "first line\nappended before the rename\n") << dump(tb);
  }
}

// A stop asked for while a pull waits for content the server does not send ends the runner
// promptly, however long the wait for content is; the content comes with the next run.
TEST_F(SyncVersions, AStopEndsAPullThatWaitsForContent) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "from a\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol_waiting(b, fake->url(), "desktop", 120000);
  ASSERT_EQ(once(a).status, 0);
  ASSERT_TRUE(fake->command("fault withhold-blobs")["ok"].get<bool>());
  TempDir io;
  Background bg(b, {"sync", "start"}, sync_env(*fake), io.str());
  // The runner has asked for the note's content, which the server keeps back.
  ASSERT_TRUE(eventually([&] {
    const auto frames = fake->state()["frames"];
    return std::any_of(frames.begin(), frames.end(), [](const nlohmann::json& f) {
      return f.get<std::string>().find("\"t\":\"want\"") != std::string::npos;
    });
  })) << norv::e2e::slurp(bg.out_path) << norv::e2e::slurp(bg.err_path);
  ASSERT_EQ(run_in(b, {"sync", "stop"}, {}).status, 0);
  // Far less than the blob wait of two minutes; generous for a loaded machine.
  EXPECT_EQ(bg.wait(15s), 0) << norv::e2e::slurp(bg.out_path) << norv::e2e::slurp(bg.err_path);
  EXPECT_NE(norv::e2e::slurp(bg.out_path).find("sync stopped\n"), std::string::npos) << norv::e2e::slurp(bg.out_path);
  EXPECT_FALSE(fs::exists(b.dir.path / "n.md"));
  auto r = once(b);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(b.get("n.md"), "from a\n");
}

// With --json, standard output holds the command's one JSON document, in a single cycle and in a
// continuous run alike; the events it reports go to standard error as text lines.
TEST_F(SyncVersions, WithJsonStandardOutputHoldsOneDocument) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"n.md", "from a\n"}});
  enrol(a, fake->url(), "laptop");
  auto r = once(a, {"--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["pushed"], 1) << r.out;
  EXPECT_NE(r.err.find("Connected to the sync server\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Upload complete n.md\n"), std::string::npos) << r.err;

  a.put("m.md", "later\n");
  TempDir io;
  Background bg(a, {"--json", "sync", "start"}, sync_env(*fake), io.str());
  ASSERT_TRUE(eventually([&] { return norv::e2e::slurp(bg.err_path).find("Fully synced") != std::string::npos; }))
      << norv::e2e::slurp(bg.out_path) << norv::e2e::slurp(bg.err_path);
  ASSERT_EQ(run_in(a, {"sync", "stop"}, {}).status, 0);
  ASSERT_EQ(bg.wait(60s), 0) << norv::e2e::slurp(bg.err_path);
  const std::string out = norv::e2e::slurp(bg.out_path);
  EXPECT_EQ(nlohmann::json::parse(out, nullptr, false), nlohmann::json({{"ok", true}, {"stopped", true}})) << out;
}

// A damaged object on the server: the op that needs it is set aside, and the cycle's last line
// says so rather than that everything is synced.
TEST_F(SyncVersions, ACycleThatSetChangesAsideSaysSoLast) {
  TestVault a(std::vector<std::pair<std::string, std::string>>{{"bad.md", "stored damaged\n"}});
  TestVault b(std::vector<std::pair<std::string, std::string>>{});
  enrol(a, fake->url(), "laptop");
  enrol(b, fake->url(), "desktop");
  ASSERT_TRUE(fake->command("fault corrupt-stored")["ok"].get<bool>());
  ASSERT_EQ(once(a).status, 0);
  a.put("good.md", "arrives\n");
  ASSERT_EQ(once(a).status, 0);

  auto r = once(b);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(b.get("good.md"), "arrives\n");
  // The events, then the summary line.
  const size_t summary = r.out.find("applied ");
  ASSERT_NE(summary, std::string::npos) << r.out;
  const std::string events = r.out.substr(0, summary);
  EXPECT_NE(events.find("1 change(s) set aside until the next connection\n"), std::string::npos) << r.out;
  EXPECT_EQ(events.find("Fully synced"), std::string::npos) << r.out;
  EXPECT_TRUE(events.ends_with("\nSynced; 1 change(s) set aside until the next connection\n")) << r.out;
}

}  // namespace
