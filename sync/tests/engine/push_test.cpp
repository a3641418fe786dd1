// Pushing to the stand-in endpoint: what a first push leaves in the server's store, large files
// through signed upload URLs, and a commit that survives the process being killed mid-push.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "core/crypto/seal.hpp"
#include "core/write/hash.hpp"
#include "core/text/hex.hpp"
#include "sync/engine/status.hpp"
#include "sync/tests/engine/support.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace enginetest {
namespace {

using norv::crypto::as_bytes;

std::string plain_of(const std::string& sealed) {
  auto keys = test_keys();
  auto bytes = norv::crypto::open(keys.content(), as_bytes(sealed));
  return std::string(bytes.begin(), bytes.end());
}

// Every op's name, path hash and content as the server holds them, checked against the files.
void expect_store_matches(World& w, const std::map<std::string, std::string>& files) {
  auto keys = test_keys();
  std::lock_guard lock(w.m);
  std::set<std::string> seen;
  for (auto& op : w.ops) {
    const json& f = op.frame;
    std::string path = norv::crypto::open_name(keys, b64(f["enc_path"].get<std::string>()));
    seen.insert(path);
    EXPECT_EQ(f["path_hash"].get<std::string>(), norv::text::hex_lower(norv::crypto::path_hash(keys, path))) << path;
    ASSERT_TRUE(files.count(path)) << path;
    std::string joined;
    for (auto& c : cids_of(f)) {
      ASSERT_TRUE(w.blobs.count(c)) << path << " lacks " << c;
      std::string plain = plain_of(w.blobs[c]);
      EXPECT_EQ(norv::text::hex_lower(norv::sync::content_id(keys, as_bytes(plain)).bytes), c);
      joined += plain;
    }
    EXPECT_EQ(joined, files.at(path)) << path;
    EXPECT_EQ(f["size"].get<uint64_t>(), files.at(path).size());
  }
  std::set<std::string> want;
  for (auto& [p, b] : files) want.insert(p);
  EXPECT_EQ(seen, want);
}

TEST_F(EngineTest, FirstPushLeavesEveryOpOpenableOnTheServer) {
  std::string binary;
  for (int i = 0; i < 10240; ++i) binary.push_back(char(i * 7 % 256));
  std::map<std::string, std::string> files = {
      {"notes/a.md", "---\ntitle: A\n---\n# A\nSee [[b]].\n"},
      {"notes/b.md", "# B\n"},
      {"boards/plan.canvas", R"({"nodes":[{"id":"n1","type":"text","text":"x","x":0,"y":0,"width":10,"height":10}],"edges":[]})"},
      {"assets/pic.bin", binary},
  };
  for (auto& [p, b] : files) put(p, b);
  World w;
  auto server = serve(w);
  auto e = open();
  auto t = link_up(*e, *server);
  CycleReport r = e->run_cycle(*t);

  EXPECT_EQ(r.pushed_ops, 4u);
  EXPECT_FALSE(r.partial);
  EXPECT_FALSE(e->state.pending);
  expect_store_matches(w, files);
  for (auto& [p, b] : files) {
    ASSERT_TRUE(e->state.paths.count(p)) << p;
    EXPECT_EQ(e->state.paths[p].hash, norv::write::hash_bytes(b));
  }
  EXPECT_EQ(e->state.last_seq, 4);

  auto hello = w.frames_of("hello").at(0);
  EXPECT_EQ(hello["key_hash"], key_hash_b64());
  EXPECT_EQ(hello["since_seq"], 0);
  EXPECT_EQ(hello["device_name"], "test device");
  EXPECT_EQ(hello["device_id"], norv::json::uuid_text(e->state.device_id));
  EXPECT_FALSE(hello.contains("epoch"));

  auto m = messages();
  for (auto& [p, b] : files) EXPECT_NE(std::find(m.begin(), m.end(), "Upload complete " + p), m.end()) << p;
  EXPECT_EQ(m.back(), "Fully synced");

  // Nothing changed: the next cycle sends no commit and says nothing.
  size_t commits = w.frames_of("commit").size(), said = m.size();
  r = e->run_cycle(*t);
  EXPECT_EQ(r.pushed_ops, 0u);
  EXPECT_EQ(w.frames_of("commit").size(), commits);
  EXPECT_EQ(messages().size(), said);
}

TEST_F(EngineTest, DeferredChangesGoOutOverSeveralPassesOfOneCycle) {
  for (int i = 0; i < 5; ++i) put("n" + std::to_string(i) + ".md", "note " + std::to_string(i));
  World w;
  auto server = serve(w);
  config::Config c = test_config();
  c.max_ops_per_commit = 2;
  auto e = open(c);
  std::vector<bool> busy;
  e->on_busy = [&](bool b) { busy.push_back(b); };
  auto t = link_up(*e, *server);
  CycleReport r = e->run_cycle(*t);
  EXPECT_EQ(r.pushed_ops, 5u);
  EXPECT_EQ(r.pushed_bytes, 5u * 6);
  EXPECT_FALSE(r.partial);
  auto commits = w.frames_of("commit");
  std::vector<size_t> sizes;
  std::set<std::string> ids;
  for (auto& f : commits) ids.insert(f["client_op_id"]);
  for (auto& id : ids) {
    for (auto& f : commits)
      if (f["client_op_id"] == id) {
        sizes.push_back(f["ops"].size());
        break;
      }
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 2, 2}));
  EXPECT_EQ(messages().back(), "Fully synced");
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

// One transfer at a time reuses one kept-alive connection in chunk order; with a pool of four
// the chunks go out in parallel, each once, over at most four connections.
TEST_F(EngineTest, LargeFileGoesAsChunksThroughUploadUrls) {
  std::string big(10u << 20, '\0');
  uint64_t x = 88172645463325252ull;  // a fixed xorshift stream: the same chunks every run
  for (auto& c : big) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = char(x);
  }
  put("media/big.bin", big);
  for (uint64_t parallel : {1, 4}) {
    SCOPED_TRACE(parallel);
    World w;
    auto host = blob_host(w);
    w.upload_base = host->url("/blob/");
    auto server = serve(w);
    fs::remove_all(fs::path(dir.path) / ".norv/sync");
    auto c = test_config();
    c.fetch_parallel = parallel;
    auto e = open(c);
    auto t = link_up(*e, *server);
    CycleReport r = e->run_cycle(*t);
    ASSERT_EQ(r.pushed_ops, 1u);
    expect_store_matches(w, {{"media/big.bin", big}});
    EXPECT_EQ(e->pull_side.fetch != nullptr, parallel > 1) << "only a fetch_parallel of 2 or more makes a pool";

    std::vector<std::string> chunks;
    {
      std::lock_guard lock(w.m);
      chunks = cids_of(w.ops.at(0).frame);
    }
    ASSERT_GE(chunks.size(), 3u);
    auto log = host->log();
    ASSERT_EQ(log.size(), chunks.size());
    std::multiset<std::string> sent, want;
    for (size_t i = 0; i < log.size(); ++i) {
      const std::string& chunk = parallel == 1 ? chunks[i] : log[i].head.substr(10, 64);
      if (parallel == 1) EXPECT_EQ(log[i].connection, 0u) << "request " << i << " opened a new connection";
      EXPECT_LT(log[i].connection, parallel);
      std::string expected = "PUT /blob/" + chunk + "?sig=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) +
                             "\r\nUser-Agent: norv-sync\r\nContent-Length: " + std::to_string(log[i].body.size()) +
                             "\r\nContent-Type: application/octet-stream\r\n\r\n";
      EXPECT_EQ(log[i].head, expected);
      sent.insert(chunk);
    }
    want.insert(chunks.begin(), chunks.end());
    EXPECT_EQ(sent, want);
    // Nothing of the large file went over the link itself.
    EXPECT_TRUE(w.frames_of("blob").empty());
    auto m = messages();
    EXPECT_NE(std::find(m.begin(), m.end(), "Uploading media/big.bin (10.00 MB)"), m.end());
    events.clear();
  }
}

// A stop while the push waits for upload URLs that do not come ends the wait: the commit stays
// pending as accepted, to be sent again by the next run, and nothing is reported as failed.
TEST_F(EngineTest, AStopEndsTheWaitForUploadUrls) {
  put("media/big.bin", std::string(2u << 20, 'b'));
  World w;  // no blob host: the server sends no upload URL
  auto server = serve(w);
  auto c = test_config();
  c.blob_wait_ms = 20000;
  c.commit_wait_ms = 600000;
  auto e = open(c);
  auto clock = std::make_shared<DrivenTiming>();
  clock->idle_step_ms = 1000;
  e->timing = clock;
  e->stop = std::make_shared<std::atomic<bool>>(false);
  clock->on_sleep = [&](DrivenTiming&) {
    if (!e->push_side.need.empty()) e->stop->store(true);
  };
  auto t = link_up(*e, *server);
  CycleReport r;
  ASSERT_NO_THROW(r = e->run_cycle(*t));
  EXPECT_TRUE(r.partial);
  EXPECT_EQ(r.pushed_ops, 0u);
  ASSERT_TRUE(e->state.pending);
  EXPECT_TRUE(e->state.pending->accepted_seq);
  EXPECT_EQ(w.frames_of("commit").size(), 1u) << "not sent again once the stop was asked";
}

// The half of the crash test that runs in a process of its own and is killed mid-push.
// A file whose name other devices refuse stays here: a running engine says so once, not at
// every cycle, and again only once the name came back after a good one.
TEST_F(EngineTest, ANameOthersRefuseIsToldOncePerPath) {
  put("a\\b.md", "kept here\n");
  World w;
  auto server = serve(w);
  auto e = open();
  auto t = link_up(*e, *server);
  const std::string told =
      "Not uploading a\\b.md: other devices cannot hold its name (contains a backslash; vault paths are /-separated)";
  auto count = [&] {
    auto m = messages();
    return std::count(m.begin(), m.end(), told);
  };
  e->run_cycle(*t);
  put("other.md", "a change, so that the next cycle plans\n");
  e->run_cycle(*t);
  EXPECT_EQ(count(), 1) << ::testing::PrintToString(messages());
  {
    std::lock_guard lock(w.m);
    EXPECT_EQ(w.ops.size(), 1u) << "only other.md goes";
  }
  // While it stays here alone the device is not fully synced, and the status names it.
  auto said = [&](const std::string& line) {
    auto m = messages();
    return std::find(m.begin(), m.end(), line) != m.end();
  };
  EXPECT_TRUE(said("Synced; 1 file(s) here not uploaded (see sync status)")) << ::testing::PrintToString(messages());
  EXPECT_FALSE(said("Fully synced")) << ::testing::PrintToString(messages());
  EXPECT_EQ(
      norv::sync::engine::status::offline_status(dir.path).state.refused_names,
      (std::map<std::string, std::string>{
          {"a\\b.md", "other devices cannot hold its name (contains a backslash; vault paths are /-separated)"}}));

  fs::rename(fs::path(dir.path) / "a\\b.md", fs::path(dir.path) / "a b.md");
  e->run_cycle(*t);
  EXPECT_TRUE(e->state.paths.count("a b.md"));
  EXPECT_TRUE(said("Fully synced")) << ::testing::PrintToString(messages());
  EXPECT_TRUE(norv::sync::engine::status::offline_status(dir.path).state.refused_names.empty());
  fs::rename(fs::path(dir.path) / "a b.md", fs::path(dir.path) / "a\\b.md");
  e->run_cycle(*t);
  EXPECT_EQ(count(), 2) << ::testing::PrintToString(messages());
}

// A note this device deleted and another device kept editing comes back here: the device
// says so and why, rather than only that it downloaded a note.
TEST_F(EngineTest, ANoteWhoseDeleteWasUndoneElsewhereIsToldAsComingBack) {
  put("gone.md", "kept on the other device\n");
  World w;
  auto server = serve(w, 2);
  auto e = open();
  auto t = link_up(*e, *server);
  e->run_cycle(*t);
  fs::remove(fs::path(dir.path) / "gone.md");
  e->run_cycle(*t);
  ASSERT_FALSE(e->state.paths.count("gone.md"));
  {
    // The other device's edit, made before it saw the delete, as the server hands it on.
    std::lock_guard lock(w.m);
    ASSERT_EQ(w.ops.size(), 2u);
    json again = w.ops[0].frame;
    again["seq"] = 3;
    again["device_id"] = "0190a0b0-c0d0-7e0f-8a1b-111111111111";
    again["prev_cid"] = again["cid"];
    w.ops.push_back({3, "0190a0b0-c0d0-7e0f-8a1b-111111111111", again});
  }
  t = link_up(*e, *server);
  e->run_cycle(*t);
  EXPECT_EQ(synctest::read_file(fs::path(dir.path) / "gone.md"), "kept on the other device\n");
  auto m = messages();
  EXPECT_NE(std::find(m.begin(), m.end(),
                      "gone.md came back: sync device 11111111 changed it after this device deleted it"),
            m.end())
      << ::testing::PrintToString(m);
  EXPECT_EQ(std::find(m.begin(), m.end(), "Downloaded gone.md"), m.end()) << ::testing::PrintToString(m);
}

TEST_F(EngineTest, CrashChild) {
  const char* root = std::getenv("NORV_ENGINE_CHILD_ROOT");
  const char* url = std::getenv("NORV_ENGINE_CHILD_URL");
  if (!root || !url) GTEST_SKIP() << "runs only as the child of the crash test";
  ::setenv("SSL_CERT_FILE", std::getenv("NORV_ENGINE_CHILD_CA"), 1);
  vault = norv::Vault::open_with(root);
  auto e = Engine<VaultCrypto>::open_scoped(vault, VaultCrypto(test_keys()), test_config(), scope::Scope{});
  e->state.rebound = true;
  auto t = WsTransport::connect(url);
  e->handshake(*t, "good-token");
  e->run_cycle(*t);  // waits for an answer that never comes
}

TEST_F(EngineTest, CommitKilledBeforeItsAnswerIsResentUnderTheSameId) {
  put("a.md", "one\n");
  put("b.md", "two\n");
  put("c/d.md", "three\n");
  World w;
  w.hold_accepted = true;
  std::string attempts_at_resend;
  w.on_commit = [&](const json&, size_t nth) -> std::optional<std::vector<json>> {
    if (nth == 2) {
      // The state file as saved just before this send.
      json st = json::parse(synctest::read_file(fs::path(dir.path) / ".norv/sync/state.json"));
      attempts_at_resend = std::to_string(st["pending"]["attempts"].get<int>());
      w.hold_accepted = false;
    }
    return std::nullopt;
  };
  auto server = serve(w, 2);
  {
    // Opened once here so the child finds an initialised vault and index.
    norv::Vault::open_with(dir.path);
  }
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=EngineTest.CrashChild";
  // The child is killed, so it cannot remove the temporary folders it makes: they go in ours.
  norv::test_support::TempDir child_tmp{"norv-engine-child"};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env_text.push_back(*e);
  env_text.push_back("TMPDIR=" + child_tmp.str());
  env_text.push_back("NORV_ENGINE_CHILD_ROOT=" + dir.path);
  env_text.push_back("NORV_ENGINE_CHILD_URL=" + server->url());
  env_text.push_back("NORV_ENGINE_CHILD_CA=" + ca_->ca_pem);
  std::vector<char*> env;
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child;
  ASSERT_EQ(::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, env.data()), 0);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (w.frames_of("commit").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(w.frames_of("commit").size(), 1u) << "the child never sent its commit";
  ASSERT_TRUE(WIFSIGNALED(status));

  json saved = json::parse(synctest::read_file(fs::path(dir.path) / ".norv/sync/state.json"));
  ASSERT_TRUE(saved.contains("pending"));
  std::string first_id = saved["pending"]["client_op_id"];
  EXPECT_EQ(saved["pending"]["attempts"], 1);

  auto e = open();
  auto t = link_up(*e, *server);
  CycleReport r = e->run_cycle(*t);
  EXPECT_EQ(r.pushed_ops, 3u);
  auto commits = w.frames_of("commit");
  // The resend, and once its blobs are up the send that completes it, all under the first id.
  ASSERT_GE(commits.size(), 2u);
  for (auto& c : commits) EXPECT_EQ(c["client_op_id"], first_id);
  EXPECT_EQ(attempts_at_resend, "2");
  std::lock_guard lock(w.m);
  EXPECT_EQ(w.ops.size(), 3u) << "each op is held once";
  EXPECT_FALSE(e->state.pending);
}

}  // namespace
}  // namespace enginetest
