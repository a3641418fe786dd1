// Pulling: how waves are cut, and two vaults that sync through the stand-in endpoint, one
// pushing its creates, edits, renames and deletes and the other pulling them.
#include <algorithm>
#include <set>

#include "core/crypto/seal.hpp"
#include "core/vault/walk.hpp"
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

const norv::json::Uuid kOwn = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-00000000aaaa");
const norv::json::Uuid kOther = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-00000000bbbb");

// A device of the vault at `root` that waits briefly for a commit's answer, so that a test can
// lose one without stalling.
auto engine_at(const std::string& root, config::Config cfg) {
  cfg.commit_wait_ms = 300;
  auto e = Engine<VaultCrypto>::open_scoped(norv::Vault::open_with(root), VaultCrypto(test_keys()), cfg, scope::Scope{});
  e->state.rebound = true;
  return e;
}

TEST(PullWaves, CutByCountAndBytes) {
  struct Op {
    uint64_t size;
    bool del = false;
    bool own = false;
  };
  struct Case {
    const char* name;
    uint64_t wave_ops, wave_bytes;
    std::vector<Op> ops;
    std::vector<size_t> want;  // wave lengths
  };
  std::vector<Case> cases = {
      {"fits", 512, 100, {{60}, {30}, {20}}, {2, 1}},
      {"over at the second", 512, 100, {{60}, {50}}, {1, 1}},
      {"heavy first alone", 512, 100, {{150}, {10}}, {1, 1}},
      {"count", 2, 1000, {{1}, {1}, {1}, {1}, {1}}, {2, 2, 1}},
      {"zero count is one", 0, 1000, {{1}, {1}}, {1, 1}},
      {"deletes and own ops weigh nothing", 512, 100, {{90}, {0, true}, {500, false, true}, {10}, {1}}, {4, 1}},
      {"zero bytes", 512, 0, {{5}, {0, true}, {5}}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PulledOp> queue;
    for (const auto& o : c.ops) {
      PulledOp p;
      p.op.size = o.size;
      p.op.kind = o.del ? state::OpKind::Del : state::OpKind::Put;
      p.device_id = o.own ? kOwn : kOther;
      queue.push_back(p);
    }
    std::vector<size_t> got;
    for (size_t at = 0; at < queue.size();) {
      size_t end = cut_wave(queue, at, c.wave_ops, c.wave_bytes, kOwn);
      got.push_back(end - at);
      at = end;
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(EngineTest, TwoVaultsConvergeThroughTheServer) {
  World w;
  auto server = serve(w, 3);
  synctest::TempDir other{"norv-engine-b"};
  put("notes/a.md", "# A\n\nSee [[b]].\n");
  put("notes/b.md", "# B\n");
  put("boards/plan.canvas", R"({"nodes":[{"id":"n1","type":"text","text":"hi","x":0,"y":0,"width":10,"height":10}],"edges":[]})");
  std::string bin;
  for (int i = 0; i < 5000; ++i) bin.push_back(char(i * 31 % 256));
  put("assets/blob.bin", bin);

  auto a = open();
  auto vb = norv::Vault::open_with(other.path);
  auto b = Engine<VaultCrypto>::open_scoped(vb, VaultCrypto(test_keys()), test_config(), scope::Scope{});
  b->state.rebound = true;
  std::vector<std::string> b_events;
  b->on_event = [&](const SyncEvent& ev) { b_events.push_back(ev.message); };
  ASSERT_NE(a->state.device_id, b->state.device_id);

  // The stand-in sends other devices' ops as the backlog of a handshake.
  auto ta = link_up(*a, *server);
  a->run_cycle(*ta);
  auto tb = link_up(*b, *server);
  b->run_cycle(*tb);
  EXPECT_EQ(tree(other.path), tree(dir.path));
  EXPECT_EQ(ids_of(b->state), ids_of(a->state));
  std::set<std::string> got(b_events.begin(), b_events.end());
  EXPECT_TRUE(got.count("Downloaded notes/a.md")) << ::testing::PrintToString(b_events);
  EXPECT_TRUE(got.count("Downloaded assets/blob.bin"));

  // Edit, rename and delete on A; B follows, taking the renamed file's content from its own disk.
  b_events.clear();
  const std::string renamed = b->state.paths.at("notes/b.md").cid->to_hex();
  const size_t wants_before = w.frames_of("want").size();
  put("notes/a.md", "# A\n\nSee [[b]] again.\n");
  fs::rename(fs::path(dir.path) / "notes/b.md", fs::path(dir.path) / "notes/b2.md");
  fs::remove(fs::path(dir.path) / "assets/blob.bin");
  a->run_cycle(*ta);
  tb.reset();
  tb = link_up(*b, *server);
  b->run_cycle(*tb);
  EXPECT_EQ(tree(other.path), tree(dir.path));
  EXPECT_EQ(ids_of(b->state), ids_of(a->state));
  got = std::set<std::string>(b_events.begin(), b_events.end());
  EXPECT_TRUE(got.count("Updated notes/a.md")) << ::testing::PrintToString(b_events);
  EXPECT_TRUE(got.count("Deleted assets/blob.bin"));
  EXPECT_EQ(b->state.last_seq, a->state.last_seq);
  auto wants = w.frames_of("want");
  for (size_t i = wants_before; i < wants.size(); ++i)
    for (auto& c : wants[i]["cids"]) EXPECT_NE(c.get<std::string>(), renamed);
  EXPECT_TRUE(got.count("Moved notes/b.md \u2192 notes/b2.md")) << ::testing::PrintToString(b_events);
}


// The server resends its whole backlog after every hello; ops whose content is withheld stay
// queued, and each must be queued once however often the link comes back.
TEST_F(EngineTest, ResentBacklogIsQueuedOnce) {
  World w;
  auto server = serve(w, 5);
  put("a.md", "# A\n");
  put("b.md", "# B\n");
  auto a = open();
  auto ta = link_up(*a, *server);
  a->run_cycle(*ta);
  ta.reset();
  {
    std::lock_guard lock(w.m);
    ASSERT_EQ(w.ops.size(), 2u);
    w.blobs.clear();
  }

  synctest::TempDir other{"norv-engine-b"};
  auto vb = norv::Vault::open_with(other.path);
  auto b = Engine<VaultCrypto>::open_scoped(vb, VaultCrypto(test_keys()), test_config(), scope::Scope{});
  for (int link = 0; link < 3; ++link) {
    SCOPED_TRACE(link);
    auto tb = link_up(*b, *server);
    for (int i = 0; i < 100 && !b->pull_side.ops_end_seen; ++i) b->pump(*tb);
    ASSERT_TRUE(b->pull_side.ops_end_seen);
    EXPECT_EQ(b->pull_side.incoming.size(), 2u);
  }
}

// A link that drops in the middle of a commit's ops, once those that came are applied, leaves
// the resume point below the ops that never came: the next link brings them again and every
// delete of the commit lands, where resuming past them kept the rest for good. The ops may share
// one seq, or have a seq each and come last first.
TEST_F(EngineTest, LinkDroppedInTheMiddleOfACommitResumesBeforeIt) {
  struct Case {
    const char* name;
    bool seq_per_commit, last_first;
  };
  for (const Case& c : {Case{"one seq for the commit", true, false}, Case{"a seq per op, last first", false, true}}) {
    SCOPED_TRACE(c.name);
    World w;
    w.seq_per_commit = c.seq_per_commit;
    auto server = serve(w, 4);
    synctest::TempDir here{"norv-engine-a"}, other{"norv-engine-b"};
    for (const char* p : {"d1.md", "d2.md", "d3.md", "d4.md"})
      synctest::write_file(fs::path(here.path) / p, std::string("# ") + p + "\n");
    synctest::write_file(fs::path(here.path) / "stays.md", "# stays\n");
    auto a = engine_at(here.path, test_config());
    auto ta = link_up(*a, *server);
    a->run_cycle(*ta);
    auto b = engine_at(other.path, test_config());
    {
      auto tb = link_up(*b, *server);
      b->run_cycle(*tb);
    }
    ASSERT_EQ(tree(other.path), tree(here.path));
    const int64_t before = b->state.last_seq;

    // One commit of four deletes.
    for (const char* p : {"d1.md", "d2.md", "d3.md", "d4.md"}) fs::remove(fs::path(here.path) / p);
    a->run_cycle(*ta);
    ta.reset();
    int64_t last = 0;
    {
      std::lock_guard lock(w.m);
      ASSERT_EQ(w.ops.size(), 9u);
      last = w.ops.back().seq;
      ASSERT_EQ(w.ops[5].seq == last, c.seq_per_commit);
      if (c.last_first) std::reverse(w.ops.begin() + 5, w.ops.end());
      w.cut_backlog_after = 2;
    }
    {
      auto tb = link_up(*b, *server);
      try {
        b->run_cycle(*tb);
      } catch (const error::Error&) {
        // The link went: what was applied before that stays applied.
      }
    }
    EXPECT_EQ(tree(other.path).size(), 3u) << "two of the four deletes came and were applied";
    EXPECT_EQ(b->state.last_seq, before) << "the other two never came";
    {
      std::lock_guard lock(w.m);
      if (c.last_first) std::reverse(w.ops.begin() + 5, w.ops.end());
    }

    auto tb = link_up(*b, *server);
    b->run_cycle(*tb);
    EXPECT_EQ(tree(other.path), tree(here.path));
    EXPECT_EQ(b->state.last_seq, last);
  }
}

// Four devices. One deletes a file while its push cannot reach the server; meanwhile another
// moves the file and the rest follow. Back on line, the deleting device pulls the move and
// then its delete is taken, after the move: every device ends without the file, the deleting
// one too, which had kept it where the move left it.
TEST_F(EngineTest, ADeleteMadeOfflineAndTakenAfterAMoveLeavesTheFileNowhere) {
  World w;
  auto server = serve(w, 24);
  put("keep.md", "# keep\n");
  put("f.md", "# f\n\nbody\n");
  struct Device {
    synctest::TempDir dir{"norv-engine-dev"};
    std::shared_ptr<norv::Vault> vault;
    std::unique_ptr<Engine<VaultCrypto>> engine;
  };
  auto a = open();
  auto cycle = [&](EngineCore& e) {
    auto t = link_up(e, *server);
    e.run_cycle(*t);
  };
  cycle(*a);
  std::vector<std::unique_ptr<Device>> others;
  for (int i = 0; i < 3; ++i) {
    auto d = std::make_unique<Device>();
    d->vault = norv::Vault::open_with(d->dir.path);
    auto c = test_config();
    c.commit_wait_ms = 300;
    d->engine = Engine<VaultCrypto>::open_scoped(d->vault, VaultCrypto(test_keys()), c, scope::Scope{});
    d->engine->state.rebound = true;
    cycle(*d->engine);
    ASSERT_EQ(tree(d->dir.path), tree(dir.path));
    others.push_back(std::move(d));
  }
  Device& deleter = *others[1];

  // The delete goes out, and nothing comes back: the server never took it.
  fs::remove(fs::path(deleter.dir.path) / "f.md");
  {
    std::lock_guard lock(w.m);
    w.on_commit = [](const json&, size_t) { return std::optional<std::vector<json>>(std::vector<json>{}); };
  }
  try {
    cycle(*deleter.engine);
  } catch (const error::Error&) {
  }
  ASSERT_TRUE(deleter.engine->state.pending) << "the delete waits to be sent again";
  {
    std::lock_guard lock(w.m);
    w.on_commit = nullptr;
  }

  fs::rename(fs::path(dir.path) / "f.md", fs::path(dir.path) / "g.md");
  cycle(*a);
  cycle(*others[0]->engine);
  cycle(*others[2]->engine);
  EXPECT_TRUE(fs::exists(fs::path(others[0]->dir.path) / "g.md"));

  // Back: the move comes in, then the delete is taken after it.
  cycle(*deleter.engine);
  EXPECT_FALSE(deleter.engine->state.pending);
  for (int round = 0; round < 2; ++round) {
    cycle(*a);
    for (auto& d : others) cycle(*d->engine);
  }
  const std::map<std::string, std::string> want{{"keep.md", "# keep\n"}};
  EXPECT_EQ(tree(dir.path), want);
  for (size_t i = 0; i < others.size(); ++i) EXPECT_EQ(tree(others[i]->dir.path), want) << "device " << i;
}

// A device moves and edits a file; the server takes that commit but its answer is lost. Another
// device takes the move and deletes the file. Back, the first device pulls the delete before its
// commit is answered again: the delete was made from this device's own version, so the file
// goes here too, rather than stay on this device alone believed synced.
TEST_F(EngineTest, ADeleteOfAMoveWhoseAnswerWasLostDeletesTheFileThere) {
  World w;
  auto server = serve(w, 12);
  put("keep.md", "# keep\n");
  put("f.md", "# f\n\nbody\n");
  auto cycle = [&](EngineCore& e) {
    auto t = link_up(e, *server);
    e.run_cycle(*t);
  };
  auto a = engine_at(dir.path, test_config());
  cycle(*a);
  synctest::TempDir other{"norv-engine-b"};
  auto b = engine_at(other.path, test_config());
  cycle(*b);
  ASSERT_EQ(tree(other.path), tree(dir.path));

  // Moved and edited here; the server takes the commit and its content, and the answer to the
  // commit sent again after the upload never comes.
  fs::create_directories(fs::path(dir.path) / "sub");
  fs::rename(fs::path(dir.path) / "f.md", fs::path(dir.path) / "sub/f.md");
  put("sub/f.md", "# f\n\nbody\n\nedited here\n");
  {
    std::lock_guard lock(w.m);
    w.on_commit = [&w](const json& f, size_t) -> std::optional<std::vector<json>> {
      for (const auto& op : f["ops"]) {
        if (op.value("kind", "") != "mv") continue;
        for (const auto& c : cids_of(op))
          if (!w.blobs.count(c)) return std::nullopt;
        return std::vector<json>{};
      }
      return std::nullopt;
    };
  }
  try {
    cycle(*a);
  } catch (const error::Error&) {
  }
  ASSERT_TRUE(a->state.pending) << "the commit waits for its answer";
  {
    std::lock_guard lock(w.m);
    w.on_commit = nullptr;
  }

  // The other device takes the move and deletes the file it left.
  cycle(*b);
  ASSERT_EQ(synctest::read_file(fs::path(other.path) / "sub/f.md"), "# f\n\nbody\n\nedited here\n");
  fs::remove(fs::path(other.path) / "sub/f.md");
  cycle(*b);

  for (int round = 0; round < 2; ++round) {
    cycle(*a);
    cycle(*b);
  }
  EXPECT_FALSE(a->state.pending);
  const std::map<std::string, std::string> want{{"keep.md", "# keep\n"}};
  EXPECT_EQ(tree(dir.path), want);
  EXPECT_EQ(tree(other.path), want);
}

// A runner that applied a move and a new file at the old path, and ended before its state was
// kept: the next run meets both ops again over what the first left. The file moved and changed
// here must stay this device's record of the moved file, or the others keep it and this device,
// following a later move of its own copy, holds it nowhere.
TEST_F(EngineTest, OpsMetAgainAfterARunEndedBeforeItsStateWasKeptConverge) {
  World w;
  auto server = serve(w, 40);
  put("note.md", "# note\n");
  auto a = open();
  auto cycle = [&](EngineCore& e) {
    auto t = link_up(e, *server);
    e.run_cycle(*t);
  };
  cycle(*a);
  synctest::TempDir bdir{"norv-engine-dev"};
  auto open_b = [&] { return engine_at(bdir.path, test_config()); };
  auto b = open_b();
  cycle(*b);
  ASSERT_EQ(tree(bdir.path), tree(dir.path));
  const fs::path bnote = fs::path(bdir.path) / "note.md";

  // B edits the note and has not sent it; A moves it away and makes a new note in its place.
  synctest::write_file(bnote, "# note\n\nB's line\n");
  fs::rename(fs::path(dir.path) / "note.md", fs::path(dir.path) / "note.copy.md");
  cycle(*a);
  put("note.md", "# A's new note\n");
  cycle(*a);

  // B applies both, then ends before its state is kept: the next runner starts from the old state.
  const state::State before = b->state;
  {
    auto t = link_up(*b, *server);
    b->pull(*t);
  }
  b.reset();
  b = open_b();
  b->state = before;
  for (int round = 0; round < 3; ++round) {
    cycle(*b);
    cycle(*a);
  }
  EXPECT_EQ(tree(bdir.path), tree(dir.path));
  EXPECT_EQ(synctest::read_file(fs::path(dir.path) / "note.copy.md"), "# note\n\nB's line\n");
}

// Gathering a wave's content under a driven clock: what is held or on disk causes no want, a
// quiet wait ends after blob_wait_ms, and a "blob_absent" answer is asked again 250 ms, then
// 500 ms and 1 s later, doubling up to 2 s.
TEST_F(EngineTest, GatheringWaitsAndAsksAgain) {
  World w;  // holds no blobs: every want is answered "blob_absent"
  auto server = serve(w);
  auto c = test_config();
  c.blob_wait_ms = 3000;
  auto e = open(c);
  auto clock = std::make_shared<DrivenTiming>();
  e->timing = clock;
  auto t = link_up(*e, *server);
  auto keys = test_keys();
  auto op_for = [&](const std::string& path, const std::string& bytes) {
    PulledOp p;
    p.op.path_id = norv::proto::Uuid{*state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000001")};
    p.op.enc_path = norv::crypto::seal_name(keys, path);
    p.op.path_hash = norv::crypto::path_hash(keys, path);
    p.op.kind = state::OpKind::Put;
    p.op.cid = norv::sync::content_id(keys, norv::crypto::as_bytes(bytes));
    p.op.size = bytes.size();
    p.seq = 1;
    p.device_id = kOther;
    return p;
  };
  auto wants = [&] { return w.frames_of("want").size(); };

  // Held content: no want, no wait.
  PulledOp held = op_for("held.md", "held\n");
  e->pull_side.take(*held.op.cid, {'h'});
  int64_t start = clock->ms;
  e->fetch_for(*t, {held});
  EXPECT_EQ(wants(), 0u);
  EXPECT_EQ(clock->ms, start);

  PulledOp absent = op_for("absent.md", "absent\n");
  start = clock->ms;
  e->fetch_for(*t, {absent});
  const int64_t waited = clock->ms - start;
  EXPECT_GE(waited, 3000);
  EXPECT_LT(waited, 3400) << "nothing came: the wait ends one blob wait after it began";
  // Asked at 0, then again after about 250, 750 and 1750 ms; the next would be at 3750.
  EXPECT_EQ(wants(), 4u);
  for (const auto& f : w.frames_of("want")) EXPECT_EQ(f["cids"], json::array({absent.op.cid->to_hex()}));

  // Asked within the blob wait, or under download: not asked again; asked a blob wait ago: again.
  Cid a, b, fresh, future;
  a.bytes.fill(1);
  b.bytes.fill(2);
  fresh.bytes.fill(3);
  future.bytes.fill(4);
  const Instant now = clock->now();
  e->pull_side.asked_over_link(a, now - Millis(2999));
  e->pull_side.asked_over_link(b, now - Millis(3000));
  e->pull_side.asked_over_link(future, now + Millis(1000));
  e->pull_side.downloading(fresh);
  const size_t before = wants();
  e->send_want(*t, {a, fresh, future});
  e->send_want(*t, {a, b, fresh, future});
  for (int i = 0; i < 100 && wants() < before + 1; ++i) e->pump(*t);
  auto all = w.frames_of("want");
  ASSERT_EQ(all.size(), before + 1) << "one frame for the one id that qualified";
  EXPECT_EQ(all.back()["cids"], json::array({b.to_hex()}));
  EXPECT_EQ(e->pull_side.wanted[b], now);
}

}  // namespace
}  // namespace enginetest
