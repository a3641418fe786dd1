// Two devices syncing through the stand-in service in the ways that used to lose a version or
// hang a runner: a folder renamed while a note in it was edited, a stop asked for while a pull
// waits for content that does not come, the one JSON document of `--json`, and the last line of
// a cycle that set changes aside.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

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

// The vault's own files (not .norv/) with their contents.
std::map<std::string, std::string> tree(const TestVault& v) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(v.dir.path); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), v.dir.path).string();
    if (rel.rfind(".norv", 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = v.get(rel);
  }
  return out;
}

std::string dump(const std::map<std::string, std::string>& t) {
  std::string s;
  for (const auto& [p, c] : t) s += p + " = " + c;
  return s;
}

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
  nlohmann::json server_vault() { return fake->command("state")["state"]["vaults"][kVaultId]; }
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

}  // namespace
