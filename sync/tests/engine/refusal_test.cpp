// How a push takes each answer that is not a plain acceptance, the push block's hold on the
// cycle, server frame dispatch, and the byte counts of sync messages.
#include "core/reindex/reindex.hpp"
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

// The commit the cycle would push for the vault as it stands.
Pending pending_now(EngineCore& e) {
  norv::reindex::whole_vault(*e.vault, false);
  auto p = e.plan(e.push_side.ops_limit, e.config.max_commit_bytes);
  Pending c;
  c.client_op_id = state::new_uuid_v7();
  c.base_seq = e.state.last_seq;
  c.ops = p.ops;
  c.sources = p.sources;
  c.outcomes = p.outcomes;
  c.fingerprint = p.fingerprint;
  std::unordered_map<Cid, norv::crypto::Bytes> staged;
  for (auto& [cid, b] : p.blobs) staged[cid] = b;
  e.push_side.stage(std::move(staged));
  return c;
}

json rejected(const json& commit, const char* code) {
  return {{"t", "rejected"}, {"client_op_id", commit["client_op_id"]}, {"code", code}, {"head_seq", 9}, {"head_cid", nullptr}};
}
json err(const char* code, const char* msg, bool fatal) { return {{"t", "err"}, {"code", code}, {"msg", msg}, {"fatal", fatal}}; }

struct Refusal {
  const char* name;
  size_t files;
  uint64_t ops_limit;
  std::function<json(const json& commit)> answer;
  std::string outcome;  // "Again", "Stop" or the error text
  std::function<void(EngineCore&, const Pending& sent)> check;
};

TEST_F(EngineTest, RefusalMatrix) {
  std::vector<Refusal> cases = {
      {"stale keeps the commit to be planned again after a pull", 2, 512, [](const json& c) { return rejected(c, "stale"); }, "Stop",
       [](EngineCore& e, const Pending& sent) {
         ASSERT_TRUE(e.state.pending);
         EXPECT_EQ(e.state.pending->client_op_id, sent.client_op_id);
         EXPECT_EQ(e.state.pending->attempts, 1u);
         EXPECT_TRUE(e.state.pending->needs_replan);
         EXPECT_FALSE(e.state.last_error);
       }},
      {"quota blocks pushing with the state's own figures", 1, 512, [](const json& c) { return rejected(c, "quota"); },
       "Stop",
       [](EngineCore& e, const Pending&) {
         ASSERT_TRUE(e.state.push_block);
         EXPECT_EQ(e.state.push_block->used, 600u);
         EXPECT_EQ(e.state.push_block->limit, 1000u);
         EXPECT_TRUE(e.state.pending);
       }},
      {"too_big halves a commit of five ops", 5, 512, [](const json& c) { return rejected(c, "too_big"); }, "Again",
       [](EngineCore& e, const Pending& sent) {
         ASSERT_TRUE(e.state.pending);
         EXPECT_EQ(e.state.pending->ops.size(), 2u);
         EXPECT_EQ(e.state.pending->outcomes.size(), 2u);
         EXPECT_NE(e.state.pending->client_op_id, sent.client_op_id);
         EXPECT_EQ(e.state.pending->attempts, 0u);
         EXPECT_EQ(e.state.pending->fingerprint, plan::fingerprint_of(e.state.pending->ops));
       }},
      {"too_big of one op quarantines its file", 1, 512, [](const json& c) { return rejected(c, "too_big"); }, "Again",
       [](EngineCore& e, const Pending&) {
         EXPECT_FALSE(e.state.pending);
         ASSERT_TRUE(e.state.blocked.count("f0.md"));
         EXPECT_EQ(e.state.blocked["f0.md"].size, 6u);
         EXPECT_EQ(e.state.last_error, "f0.md is larger than this server accepts");
       }},
      {"too_many_ops from 512", 2, 512, [](const json&) { return err("too_many_ops", "at most 1", false); }, "Again",
       [](EngineCore& e, const Pending&) {
         EXPECT_EQ(e.push_side.ops_limit, 256u);
         EXPECT_FALSE(e.state.pending);
         EXPECT_EQ(e.state.last_error, "commit refused (too_many_ops): at most 1");
       }},
      {"too_many_ops from 3", 2, 3, [](const json&) { return err("too_many_ops", "x", false); }, "Again",
       [](EngineCore& e, const Pending&) { EXPECT_EQ(e.push_side.ops_limit, 1u); }},
      {"too_many_ops from 1", 1, 1, [](const json&) { return err("too_many_ops", "x", false); }, "Again",
       [](EngineCore& e, const Pending&) { EXPECT_EQ(e.push_side.ops_limit, 1u); }},
      {"replay_mismatch drops the commit for a new plan", 1, 512,
       [](const json&) { return err("replay_mismatch", "other ops", false); }, "Again",
       [](EngineCore& e, const Pending&) {
         EXPECT_FALSE(e.state.pending);
         EXPECT_EQ(e.state.last_error, "commit refused (replay_mismatch): other ops");
       }},
      {"key_mismatch ends the push, commit kept", 1, 512, [](const json&) { return err("key_mismatch", "no", false); },
       "the vault key does not match the key this vault was registered with",
       [](EngineCore& e, const Pending&) { EXPECT_TRUE(e.state.pending); }},
      {"a fatal err ends the push, commit kept", 1, 512, [](const json&) { return err("revoked", "token revoked", true); },
       "server error revoked: token revoked", [](EngineCore& e, const Pending&) { EXPECT_TRUE(e.state.pending); }},
      {"stale_epoch ends the engine for new keys", 1, 512, [](const json&) { return err("stale_epoch", "rotated", false); },
       "this shared space's key has rotated; the engine needs the new key",
       [](EngineCore& e, const Pending&) {
         EXPECT_FALSE(e.state.pending);
         EXPECT_EQ(e.state.last_error, "commit refused (stale_epoch): rotated");
       }},
      {"a per-blob err and another commit's answer are no refusal", 1, 512,
       [](const json& c) {
         return json::array({err("blob_absent", "x", false),
                             {{"t", "accepted"}, {"client_op_id", "0190a0b0-c0d0-7e0f-8a1b-000000000000"}, {"seq", 77}},
                             {{"t", "accepted"}, {"client_op_id", c["client_op_id"]}, {"seq", 3}, {"need", json::array()}}});
       },
       "Done",
       [](EngineCore& e, const Pending&) {
         EXPECT_FALSE(e.state.pending);
         EXPECT_EQ(e.state.last_seq, 3);
         EXPECT_TRUE(e.pull_side.blob_absent);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    synctest::TempDir here{"norv-refuse"};
    dir.path.swap(here.path);
    for (size_t i = 0; i < c.files; ++i) put("f" + std::to_string(i) + ".md", "file " + std::to_string(i));
    World w;
    w.storage_limit = 1000;
    w.blobs["00"] = std::string(600, 'x');
    w.on_commit = [&](const json& commit, size_t) -> std::optional<std::vector<json>> {
      json a = c.answer(commit);
      if (a.is_array()) return std::vector<json>(a.begin(), a.end());
      return std::vector<json>{a};
    };
    auto server = serve(w);
    {
      std::lock_guard lock(events_m);
      events.clear();
    }
    auto e = open();
    e->push_side.limit_ops(c.ops_limit);
    auto t = link_up(*e, *server);
    Pending commit = pending_now(*e);
    ASSERT_EQ(commit.ops.size(), c.files);
    std::string got;
    try {
      PushStep step = e->push(*t, commit);
      got = step == PushStep::Done ? "Done" : step == PushStep::Again ? "Again" : "Stop";
    } catch (const error::Error& err) {
      got = err.message();
    }
    EXPECT_EQ(got, c.outcome);
    c.check(*e, commit);
    auto m = messages();
    if (std::string(c.name).starts_with("quota"))
      EXPECT_EQ(m.back(), "Over quota (600 B of 1000 B) \u2014 uploads paused, downloads continue");
    if (std::string(c.name).find("quarantines") != std::string::npos)
      EXPECT_EQ(m.back(), "File too large to sync (6 B) \u2014 the server refused it: f0.md");
    e.reset();
    t.reset();
    vault.reset();
    dir.path.swap(here.path);
  }
}

TEST_F(EngineTest, PushBlockHoldsPushingForAMinute) {
  for (auto [age_s, pushes] : {std::pair{30, false}, std::pair{90, true}}) {
    SCOPED_TRACE(age_s);
    synctest::TempDir here{"norv-block"};
    dir.path.swap(here.path);
    put("a.md", "a\n");
    World w;
    w.storage_limit = 1000;
    w.blobs["00"] = std::string(1000, 'x');  // full: ready keeps the block
    auto server = serve(w);
    auto e = open();
    auto t = link_up(*e, *server);
    auto since = norv::platform::clock::now() - std::chrono::seconds(age_s);
    e->state.push_block = state::PushBlock{1000, 1000,
                                           state::iso_of(std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count())};
    CycleReport r = e->run_cycle(*t);
    EXPECT_EQ(!w.frames_of("commit").empty(), pushes);
    EXPECT_EQ(r.partial, !pushes);
    e.reset();
    t.reset();
    vault.reset();
    dir.path.swap(here.path);
  }
}

TEST_F(EngineTest, NeedNamingABlobOutsideTheCommitFailsThePush) {
  put("a.md", "a\n");
  World w;
  w.on_commit = [](const json& c, size_t) -> std::optional<std::vector<json>> {
    return std::vector<json>{{{"t", "accepted"}, {"client_op_id", c["client_op_id"]}, {"seq", 1}, {"need", {std::string(64, 'e')}}}};
  };
  auto server = serve(w);
  auto e = open();
  auto t = link_up(*e, *server);
  try {
    e->push(*t, pending_now(*e));
    ADD_FAILURE();
  } catch (const error::Error& err) {
    EXPECT_EQ(err.message(), "sync protocol: server asked for blob cid:eeeeeeee, which is not part of this commit");
  }
  ASSERT_TRUE(e->state.pending);
}

TEST_F(EngineTest, ServerThatAlwaysNeedsBlobsGetsFourSends) {
  put("a.md", "a\n");
  World w;
  w.on_commit = [](const json& c, size_t) -> std::optional<std::vector<json>> {
    return std::vector<json>{{{"t", "accepted"}, {"client_op_id", c["client_op_id"]}, {"seq", 1}, {"need", {c["ops"][0]["cid"]}}}};
  };
  auto server = serve(w);
  auto e = open();
  auto t = link_up(*e, *server);
  try {
    e->push(*t, pending_now(*e));
    ADD_FAILURE();
  } catch (const error::Error& err) {
    EXPECT_EQ(err.message(), "sync protocol: the server still reports missing blobs after every upload round");
  }
  // Let the last blob reach the fake before counting.
  t.reset();
  server->wait();
  EXPECT_EQ(w.frames_of("commit").size(), 4u);
  EXPECT_EQ(w.frames_of("blob").size(), 4u);
  EXPECT_EQ(e->state.pending->attempts, 4u);
  EXPECT_EQ(e->state.pending->accepted_seq, 1);
}

TEST_F(EngineTest, FileChangedWhileUploadingSupersedesTheCommit) {
  put("big.bin", std::string(1100000, 'b'));
  World w;
  // The first answer asks for the large file's blob by URL; the file changes before the URL comes.
  w.on_commit = [&](const json& c, size_t nth) -> std::optional<std::vector<json>> {
    std::string cid = c["ops"][0]["chunks"][0];
    if (nth == 1) {
      put("big.bin", std::string(1100000, 'c'));
      return std::vector<json>{{{"t", "accepted"}, {"client_op_id", c["client_op_id"]}, {"seq", 1}, {"need", {cid}}},
                               {{"t", "url"}, {"cid", cid}, {"method", "put"}, {"url", "https://127.0.0.1:9/x"}, {"expires_at", 0}}};
    }
    return std::vector<json>{{{"t", "accepted"}, {"client_op_id", c["client_op_id"]}, {"seq", 1}, {"need", {cid}}}};
  };
  auto server = serve(w);
  auto e = open();
  auto t = link_up(*e, *server);
  PushStep step = e->push(*t, pending_now(*e));
  EXPECT_EQ(step, PushStep::Again);
  EXPECT_FALSE(e->state.pending);
  EXPECT_EQ(e->state.paths.at("big.bin").hash, "") << "the next plan sends the current version";
  auto m = messages();
  EXPECT_EQ(m.back(), "big.bin changed while uploading; sending the current version");
}

TEST_F(EngineTest, DispatchTable) {
  World w;
  auto server = serve(w);
  auto e = open();
  auto t = link_up(*e, *server);
  auto feed = [&](const std::string& text) { e->dispatch(*t, norv::proto::frames::ServerFrame::decode(text)); };
  auto block = [&] { e->state.push_block = state::PushBlock{1, 1, "2026-01-01T00:00:00Z"}; };

  for (auto [used, limit, kept] : {std::tuple{5, 0, false}, std::tuple{10, 10, true}, std::tuple{9, 10, false}}) {
    block();
    feed(R"({"t":"ready","seq":4,"storage_used":)" + std::to_string(used) + R"(,"storage_limit":)" + std::to_string(limit) +
         R"(,"server_time_ms":0})");
    EXPECT_EQ(e->state.push_block.has_value(), kept) << used << "/" << limit;
  }

  const std::string op = R"({"t":"op","seq":SEQ,"device_id":"0190a0b0-c0d0-7e0f-8a1b-111111111111","author":"0190a0b0-c0d0-7e0f-8a1b-222222222222","path_id":"0190a0b0-c0d0-7e0f-8a1b-333333333333","path_hash":")" +
                         std::string(64, 'a') + R"(","enc_path":"AAAA","kind":"put","size":1,"mtime_ms":1,"ctime_ms":1})";
  auto op_at = [&](int seq) {
    std::string s = op;
    s.replace(s.find("SEQ"), 3, std::to_string(seq));
    return s;
  };
  feed(op_at(20));
  EXPECT_EQ(e->link_side.head_seq, 20);
  feed(op_at(7));
  feed(R"({"t":"ops_end","seq":3})");
  feed(R"({"t":"ready","seq":2,"storage_used":0,"storage_limit":0,"server_time_ms":0})");
  EXPECT_EQ(e->link_side.head_seq, 20) << "no frame lowers head_seq";
  EXPECT_TRUE(e->pull_side.ops_end_seen);
  ASSERT_EQ(e->pull_side.incoming.size(), 2u);
  EXPECT_FALSE(e->pull_side.incoming[0].author) << "an author without a label stays unnamed";
  e->pull_side.name_author(*state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-222222222222"), "Ana");
  feed(op_at(21));
  EXPECT_EQ(e->pull_side.incoming.back().author, "Ana");

  e->state.last_error.reset();
  feed(R"({"t":"err","code":"blob_absent","msg":"x","fatal":false})");
  EXPECT_TRUE(e->pull_side.blob_absent);
  EXPECT_FALSE(e->state.last_error);
  feed(R"({"t":"err","code":"slow_down","msg":"later","fatal":false})");
  EXPECT_EQ(e->state.last_error, "slow_down: later");
  for (auto [text, want] : {std::pair{R"({"t":"err","code":"key_mismatch","msg":"k","fatal":false})",
                                      "the vault key does not match the key this vault was registered with"},
                            std::pair{R"({"t":"err","code":"gone","msg":"bye","fatal":true})", "server error gone: bye"}}) {
    try {
      feed(text);
      ADD_FAILURE() << text;
    } catch (const error::Error& err) {
      EXPECT_EQ(err.message(), want);
    }
  }

  // Upload URLs with nothing pending or for content outside the commit are ignored.
  Cid c = norv::proto::cas::Cid::from_hex(std::string(64, 'c'));
  e->push_side.needs({c});
  const std::string url = R"({"t":"url","cid":")" + std::string(64, 'c') + R"(","method":"put","url":"https://127.0.0.1:9/x","expires_at":0})";
  feed(url);
  e->state.pending = Pending{};
  feed(url);
  EXPECT_EQ(e->push_side.need, std::vector<Cid>{c});
  // A download of content already held is not made again.
  e->pull_side.take(c, {1});
  feed(R"({"t":"url","cid":")" + std::string(64, 'c') + R"(","method":"get","url":"https://127.0.0.1:9/x","expires_at":0})");
  // Frames answered elsewhere change nothing here.
  feed(R"({"t":"accepted","client_op_id":"0190a0b0-c0d0-7e0f-8a1b-000000000000","seq":99})");
  feed(R"({"t":"pong","seq":1})");
  EXPECT_EQ(e->link_side.head_seq, 21);
}

TEST(Dispatch, BlobErrorCodes) {
  for (auto c : {"too_large", "not_found", "short_blob", "blob_absent", "size_mismatch", "unclaimed_blob", "unexpected_binary"})
    EXPECT_TRUE(is_blob_error_code(c)) << c;
  for (auto c : {"Blob_absent", "blob_absent ", "too_many_ops", ""}) EXPECT_FALSE(is_blob_error_code(c)) << c;
}

TEST(Events, HumanBytes) {
  std::vector<std::pair<uint64_t, const char*>> table = {
      {0, "0 B"},          {1023, "1023 B"},          {1024, "1 KB"},          {1536, "2 KB"},
      {2560, "2 KB"},      {1048575, "1024 KB"},      {1048576, "1.00 MB"},    {1572864, "1.50 MB"},
      {1073741823, "1024.00 MB"}, {1073741824, "1.00 GB"}, {5ull << 40, "5120.00 GB"}};
  for (auto [n, text] : table) EXPECT_EQ(human_bytes(n), text) << n;
}

}  // namespace
}  // namespace enginetest
