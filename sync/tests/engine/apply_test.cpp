// Applying pulled ops to the vault: the outcome rows, waves that stop for missing content, ops
// replaced by later ones, paths nothing pulled may touch, deletes, moves, conflict copies and
// per-op failures that let the wave go on.
#include <fstream>
#include <functional>
#include <limits>
#include <set>

#include "core/crypto/chunk.hpp"
#include "core/crypto/seal.hpp"
#include "core/vault/batch.hpp"
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"
#include "sync/engine/apply.hpp"
#include "sync/engine/status.hpp"
#include "sync/tests/engine/support.hpp"
#include "tests/support/temp_dir.hpp"

namespace enginetest {
namespace {

using norv::crypto::as_bytes;
using norv::write::hash_bytes;
namespace applied = norv::sync::engine::applied;

const norv::json::Uuid kOther = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-111111111111");
const norv::json::Uuid kId1 = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000001");
const norv::json::Uuid kId2 = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000002");

constexpr int64_t kLater = std::numeric_limits<int64_t>::max() / 2;

class ApplyTest : public EngineTest {
 protected:
  Cid cid_of(std::string_view bytes) { return norv::sync::content_id(keys, as_bytes(bytes)); }
  void hold(std::string_view bytes) {
    e->pull_side.take(cid_of(bytes), norv::crypto::Bytes(bytes.begin(), bytes.end()));
  }
  PulledOp op(const std::string& path, state::OpKind kind, std::optional<std::string> bytes, int64_t seq,
              norv::json::Uuid id = kId1, int64_t mtime = kLater) {
    PulledOp p;
    p.op.path_id = norv::proto::Uuid{id};
    p.op.enc_path = norv::crypto::seal_name(keys, path);
    p.op.path_hash = norv::crypto::path_hash(keys, path);
    p.op.kind = kind;
    if (bytes) {
      p.op.cid = cid_of(*bytes);
      p.op.size = bytes->size();
      hold(*bytes);
    }
    p.op.mtime_ms = mtime;
    p.seq = seq;
    p.device_id = kOther;
    return p;
  }
  PulledOp put_op(const std::string& path, const std::string& bytes, int64_t seq, norv::json::Uuid id = kId1) {
    return op(path, state::OpKind::Put, bytes, seq, id);
  }
  // Records `base` as the version of `path` both sides last agreed on.
  void synced(const std::string& path, const std::string& base, norv::json::Uuid id = kId1) {
    state::PathState ps;
    ps.path_id = id;
    ps.path = path;
    ps.cid = cid_of(base);
    ps.hash = hash_bytes(base);
    ps.size = base.size();
    e->state.upsert(ps);
    hold(base);
  }
  size_t run(const std::vector<PulledOp>& wave) {
    norv::vault::Batch batch;
    size_t n = e->apply_wave(wave, batch, outcomes);
    vault->commit(std::move(batch));
    return n;
  }
  std::string disk(const std::string& path) { return synctest::read_file(fs::path(dir.path) / path); }
  bool on_disk(const std::string& path) { return fs::exists(fs::path(dir.path) / path); }

  void SetUp() override {
    EngineTest::SetUp();
    e = open();
  }

  norv::crypto::VaultKeys keys = test_keys();
  std::unique_ptr<Engine<VaultCrypto>> e;
  std::vector<Applied> outcomes;
};

TEST_F(ApplyTest, PutRowsDecideWhoWins) {
  const std::string base = "# N\n\nfirst line\n\nsecond line\n";
  struct Case {
    const char* name;
    std::optional<std::string> local;  // file on disk before the op
    bool state;                        // base recorded as synced
    bool base_held;                    // base content in the pull's blobs
    std::string incoming;
    Applied want;
    std::string want_disk;
    std::vector<std::string> want_events;
  };
  const std::string p = "notes/n.md";
  std::vector<Case> cases = {
      {"new file", std::nullopt, false, true, base, applied::Downloaded{p}, base, {"Downloaded notes/n.md"}},
      {"same content", base, true, true, base, applied::Unchanged{p}, base, {}},
      {"unchanged here", base, true, true, base + "third\n", applied::Updated{p}, base + "third\n",
       {"Updated notes/n.md"}},
      {"incoming is the agreed version", base + "mine\n", true, true, base, applied::Unchanged{p}, base + "mine\n", {}},
      {"clean merge", "# N\n\nfirst line mine\n\nsecond line\n", true, true, "# N\n\nfirst line\n\nsecond line theirs\n",
       applied::Merged{p}, "# N\n\nfirst line mine\n\nsecond line theirs\n", {"Merged remote changes into notes/n.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    events.clear();
    e->state.forget_id(kId1);
    fs::remove(fs::path(dir.path) / p);
    if (c.local) put(p, *c.local);
    if (c.state) synced(p, base);
    if (!c.base_held) e->pull_side.drop(cid_of(base));
    ASSERT_EQ(run({put_op(p, c.incoming, 10)}), 1u);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], c.want);
    EXPECT_EQ(disk(p), c.want_disk);
    EXPECT_EQ(messages(), c.want_events);
    // The incoming version is the synced one from now on, whatever stayed on disk.
    ASSERT_TRUE(e->state.by_id(kId1));
    EXPECT_EQ(e->state.by_id(kId1)->hash, hash_bytes(c.incoming));
    EXPECT_EQ(e->state.last_seq, 10);
  }
}

TEST_F(ApplyTest, OverlappingEditsKeepTheNewerAndSaveTheOther) {
  const std::string p = "notes/n.md";
  const std::string text_base = "# N\n\nline\n", text_mine = "# N\n\nline mine\n", text_theirs = "# N\n\nline theirs\n";
  // Not UTF-8: settled by modification time without a merge.
  const std::string bin_base("b\xff", 2), bin_mine("m\xff", 2), bin_theirs("t\xff", 2);
  struct Case {
    const char* name;
    int64_t op_mtime;
    bool base_held;
    bool binary;
    bool kept_incoming;
  };
  for (const Case& c : {Case{"text, incoming newer", kLater, true, false, true},
                        Case{"text, base withheld", kLater, false, false, true},
                        Case{"text, base withheld, local newer", 1, false, false, false},
                        Case{"binary, incoming newer", kLater, true, true, true},
                        Case{"binary, local newer", 1, true, true, false}}) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    events.clear();
    const std::string& base = c.binary ? bin_base : text_base;
    const std::string& mine = c.binary ? bin_mine : text_mine;
    const std::string& theirs = c.binary ? bin_theirs : text_theirs;
    e->state.forget_id(kId1);
    put(p, mine);
    synced(p, base);
    if (!c.base_held) e->pull_side.drop(cid_of(base));
    ASSERT_EQ(run({op(p, state::OpKind::Put, theirs, 5, kId1, c.op_mtime)}), 1u);
    auto* s = std::get_if<applied::Settled>(&outcomes.at(0));
    ASSERT_TRUE(s) << outcomes.at(0).index();
    EXPECT_EQ(s->kept_incoming, c.kept_incoming);
    EXPECT_TRUE(s->saved.starts_with(".norv/conflicts/")) << s->saved;
    // Both versions survive: one in place, the other saved.
    EXPECT_EQ(disk(p), c.kept_incoming ? theirs : mine);
    EXPECT_EQ(disk(s->saved), c.kept_incoming ? mine : theirs);
    ASSERT_FALSE(e->state.resolved.empty());
    EXPECT_EQ(e->state.resolved.back().kept, c.kept_incoming ? state::Kept::Theirs : state::Kept::Ours);
    EXPECT_EQ(messages(), std::vector<std::string>{"notes/n.md changed on two devices at once; kept " +
                                                   std::string(c.kept_incoming ? "the newer incoming" : "this device's") +
                                                   ", the other version is saved in " + s->saved});
  }
}

std::string edited_meanwhile;
int edits_left = 0;
// Another program writes the note while the engine writes its decision (after the decision was
// taken, before the batch replaces the file).
int edit_before_replace(norv::write::testing::Step s) {
  if (s == norv::write::testing::Step::Flush && edits_left > 0) {
    --edits_left;
    std::ofstream(edited_meanwhile, std::ios::app) << "appended by another program\n";
  }
  return 0;
}

TEST_F(ApplyTest, AFileEditedWhileItsOpIsAppliedKeepsTheOpQueuedForTheNextWave) {
  const std::string p = "notes/n.md";
  const std::string base = "# N\n\nfirst line\n\nsecond line\n\nthird line\n";
  const std::string theirs = "# N\n\nfirst line theirs\n\nsecond line\n\nthird line\n";
  const std::string line = "appended by another program\n";
  struct Case {
    const char* name;
    std::optional<std::string> local;  // on disk, and recorded as synced at `base`, before the op
    std::string want;                  // on disk after the next wave, before the appended lines; "":
                                       // the other program's file is kept beside the incoming one
  };
  for (const Case& c : {Case{"unchanged here", base, theirs},
                        Case{"merged", "# N\n\nfirst line\n\nsecond line\n\nthird line mine\n",
                             "# N\n\nfirst line theirs\n\nsecond line\n\nthird line mine\n"},
                        Case{"new here", std::nullopt, ""}}) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    events.clear();
    e->state.forget_id(kId1);
    e->state.last_seq = 0;
    fs::remove(fs::path(dir.path) / p);
    if (c.local) {
      put(p, *c.local);
      synced(p, base);
    }
    const std::string before = c.local ? *c.local : "";
    edited_meanwhile = (fs::path(dir.path) / p).string();
    // An edit under every try of the decision: the op stays queued.
    edits_left = 1000;
    norv::write::testing::set_fail_hook(edit_before_replace);
    const auto o = put_op(p, theirs, 7);
    const size_t first = run({o});
    norv::write::testing::set_fail_hook(nullptr);
    const int tries = 1000 - edits_left;
    EXPECT_EQ(first, 0u) << "the op stays queued";
    EXPECT_GT(tries, 1) << "decided again against the new content";
    std::string lines;
    for (int i = 0; i < tries; ++i) lines += line;
    EXPECT_EQ(disk(p), before + lines) << "the other program's edits are not replaced";
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(e->state.last_seq, 0);
    if (c.local)
      EXPECT_EQ(e->state.by_id(kId1)->hash, hash_bytes(base));
    else
      EXPECT_FALSE(e->state.by_id(kId1));

    // The next wave decides against what the file holds now, here after one more edit.
    edits_left = 1;
    norv::write::testing::set_fail_hook(edit_before_replace);
    const size_t second = run({o});
    norv::write::testing::set_fail_hook(nullptr);
    ASSERT_EQ(second, 1u);
    EXPECT_EQ(edits_left, 0);
    lines += line;
    EXPECT_EQ(e->state.last_seq, 7);
    if (!c.want.empty()) {
      EXPECT_EQ(disk(p), c.want + lines);
      continue;
    }
    // Here the other program's file was made while the incoming one arrived: both are kept,
    // and nothing is left beside them.
    std::string kept;
    size_t copies = 0;
    for (const auto& f : fs::directory_iterator(fs::path(dir.path) / "notes")) {
      kept += synctest::read_file(f.path());
      ++copies;
    }
    EXPECT_EQ(copies, 2u) << kept;
    EXPECT_EQ(disk(p), theirs);
    EXPECT_NE(kept.find(lines), std::string::npos) << kept;
  }
}

TEST_F(ApplyTest, WaveStopsAtMissingContentAndLaterOpsReplaceEarlier) {
  auto a = put_op("a.md", "a\n", 1, kId1);
  auto b1 = put_op("b.md", "b1\n", 2, kId2);
  auto b2 = put_op("b.md", "b2\n", 3, kId2);
  auto own = put_op("own.md", "own\n", 4, *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000003"));
  own.device_id = e->state.device_id;
  // This device's own op comes back once its commit is recorded: nothing to apply.
  synced("own.md", "own\n", own.op.path_id);
  e->state.paths["own.md"].seq = 4;
  auto missing = put_op("c.md", "c\n", 5, *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000004"));
  e->pull_side.drop(cid_of("c\n"));
  e->state.last_error.reset();
  e->pull_side.queue({a, b1, b2, own, missing});
  EXPECT_EQ(run(e->pull_side.incoming), 4u);
  EXPECT_EQ(disk("a.md"), "a\n");
  EXPECT_EQ(disk("b.md"), "b2\n");
  EXPECT_FALSE(on_disk("own.md"));
  EXPECT_FALSE(on_disk("c.md"));
  EXPECT_EQ(e->state.last_seq, 4);
  EXPECT_FALSE(e->state.last_error);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Downloaded a.md", "Downloaded b.md"}));
}

TEST_F(ApplyTest, ContentThatNeverArrivesStopsOnlyItsOwnOp) {
  const Millis bound = 10 * Millis(e->config.blob_wait_ms);
  struct Case {
    const char* name;
    uint32_t pulls;
    Millis ago;
    size_t want_consumed;
  };
  for (const Case& c : {Case{"asked in two pulls", 2, bound * 2, 0}, Case{"asked lately", 3, bound / 2, 0},
                        Case{"asked in three pulls long ago", 3, bound + Millis(1), 2}}) {
    SCOPED_TRACE(c.name);
    events.clear();
    auto withheld = put_op("w.md", "withheld\n", 1, kId1);
    e->pull_side.drop(cid_of("withheld\n"));
    e->pull_side.forget_asked();
    e->pull_side.asked_in_pulls(*withheld.op.cid, e->timing->now() - c.ago, c.pulls);
    auto later = put_op("fine.md", "fine\n", 2, kId2);
    ASSERT_EQ(run({withheld, later}), c.want_consumed);
    EXPECT_FALSE(on_disk("w.md"));
    if (c.want_consumed == 2) {
      EXPECT_EQ(disk("fine.md"), "fine\n");
      EXPECT_EQ(messages(), (std::vector<std::string>{"Could not apply w.md: its content never arrived",
                                                      "Downloaded fine.md"}));
    } else {
      EXPECT_FALSE(on_disk("fine.md"));
    }
  }
}

TEST_F(ApplyTest, DeletesSpareFilesEditedHere) {
  put("gone.md", "x\n");
  synced("same.md", "same\n", kId1);
  put("same.md", "same\n");
  synced("edited.md", "old\n", kId2);
  put("edited.md", "new here\n");
  auto gone_id = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000005");
  synced("vanished.md", "v\n", gone_id);
  // Moved here to the path the delete names, the move not recorded yet (its commit was taken but
  // not answered): the file there is the one deleted.
  auto moved_id = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000006");
  synced("before.md", "moved\n", moved_id);
  put("after.md", "moved\n");
  std::vector<PulledOp> wave = {op("same.md", state::OpKind::Del, std::nullopt, 1, kId1),
                                op("edited.md", state::OpKind::Del, std::nullopt, 2, kId2),
                                op("vanished.md", state::OpKind::Del, std::nullopt, 3, gone_id),
                                op("after.md", state::OpKind::Del, std::nullopt, 4, moved_id)};
  ASSERT_EQ(run(wave), 4u);
  EXPECT_EQ(outcomes, (std::vector<Applied>{applied::Deleted{"same.md"}, applied::DeleteKept{"edited.md"},
                                            applied::Unchanged{"vanished.md"}, applied::Deleted{"after.md"}}));
  EXPECT_FALSE(on_disk("after.md"));
  EXPECT_FALSE(e->state.by_id(moved_id));
  EXPECT_FALSE(on_disk("same.md"));
  EXPECT_EQ(disk("edited.md"), "new here\n");
  EXPECT_FALSE(e->state.by_id(kId1));
  EXPECT_FALSE(e->state.by_id(gone_id));
  ASSERT_TRUE(e->state.by_id(kId2));
  EXPECT_EQ(e->state.by_id(kId2)->seq, 2);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Deleted same.md",
                                                  "edited.md was deleted elsewhere but changed here; keeping it",
                                                  "Deleted after.md"}));
}

// A commit's ops share one seq on a server that numbers commits: the resume point, which a
// push is based on, reaches that seq only once the last of them is in.
TEST_F(ApplyTest, TheResumePointPassesACommitOnlyWhenAllItsOpsAreIn) {
  const auto id3 = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000003");
  struct Case {
    const char* name;
    bool third_held;      // the content of the commit's last op is here
    size_t wave;          // ops of the queue given to the wave
    size_t want_consumed;
    int64_t want_seq;
  };
  for (const Case& c : {Case{"whole commit in one wave", true, 4, 4, 5},
                        Case{"wave cut inside the commit", true, 3, 3, 4},
                        Case{"last op waits for its content", false, 4, 3, 4}}) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    events.clear();
    for (const auto& id : {kId1, kId2, id3}) e->state.forget_id(id);
    e->state.last_seq = 3;
    auto before = put_op("before.md", "before\n", 4, kId1);
    auto one = put_op("one.md", "one\n", 5, kId2);
    auto two = put_op("two.md", "two\n", 5, id3);
    auto three = put_op("three.md", "three\n", 5, *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000004"));
    if (!c.third_held) e->pull_side.drop(cid_of("three\n"));
    e->pull_side.queue({before, one, two, three});
    std::vector<PulledOp> wave(e->pull_side.incoming.begin(), e->pull_side.incoming.begin() + long(c.wave));
    ASSERT_EQ(run(wave), c.want_consumed);
    EXPECT_EQ(e->state.last_seq, c.want_seq);
    for (const char* f : {"before.md", "one.md", "two.md", "three.md"}) fs::remove(fs::path(dir.path) / f);
    e->state.forget_id(*state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000004"));
  }
}

// A delete takes only the version it was made from: one made from an older version than the
// one here (this device's own upload, say, which the deleting device never had) keeps the file
// and sends it again; one made from a version passed over for it in the same pull deletes.
TEST_F(ApplyTest, ADeleteMadeFromAnotherVersionKeepsTheFile) {
  auto del_from = [&](const std::string& path, const std::string& from, int64_t seq) {
    auto d = op(path, state::OpKind::Del, std::nullopt, seq, kId1);
    d.op.prev_cid = cid_of(from);
    return d;
  };
  struct Case {
    const char* name;
    std::string here;                // synced and on disk
    std::vector<std::string> puts;   // queued before the delete, each made from the one before
    std::string deleted_from;
    bool want_kept;
  };
  for (const Case& c : {Case{"made from the version here", "v2\n", {}, "v2\n", false},
                        Case{"made from an older version", "v2\n", {}, "v1\n", true},
                        Case{"made from a version passed over for it", "v1\n", {"v2\n"}, "v2\n", false},
                        Case{"made from two versions passed over", "v1\n", {"v2\n", "v3\n"}, "v3\n", false}}) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    events.clear();
    e->state.forget_id(kId1);
    put("f.md", c.here);
    synced("f.md", c.here, kId1);
    std::vector<PulledOp> queue;
    std::string prev = c.here;
    int64_t seq = 10;
    for (const auto& p : c.puts) {
      auto u = put_op("f.md", p, seq++, kId1);
      u.op.prev_cid = cid_of(prev);
      prev = p;
      queue.push_back(u);
    }
    queue.push_back(del_from("f.md", c.deleted_from, seq));
    e->pull_side.queue(queue);
    ASSERT_EQ(run(e->pull_side.incoming), queue.size());
    EXPECT_EQ(on_disk("f.md"), c.want_kept);
    if (c.want_kept) {
      EXPECT_EQ(outcomes, (std::vector<Applied>{applied::DeleteKept{"f.md"}}));
      EXPECT_EQ(disk("f.md"), c.here);
      ASSERT_TRUE(e->state.by_id(kId1));
      // Without its hash the file counts as changed: the next push sends it again.
      EXPECT_EQ(e->state.by_id(kId1)->hash, "");
    } else {
      EXPECT_EQ(outcomes, (std::vector<Applied>{applied::Deleted{"f.md"}}));
      EXPECT_FALSE(e->state.by_id(kId1));
    }
    e->pull_side.queue({});
    fs::remove(fs::path(dir.path) / "f.md");
  }
}

// An op whose content came damaged is set aside and kept, with its file and why, in the saved
// state the status reads, through every run, until a later op for its file settles it: a later
// version, a delete, or this device's own newer version. An op of another file settles nothing.
TEST_F(ApplyTest, AChangeWithDamagedContentIsKeptAndShownUntilALaterOpSettlesIt) {
  namespace est = norv::sync::engine::status;
  const auto other_file = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000007");
  struct Case {
    const char* name;
    std::function<PulledOp()> later;
    bool want_settled;
  };
  const std::vector<Case> cases = {
      {"a later version", [&] { return put_op("d.md", "later\n", 8, kId1); }, true},
      {"a delete", [&] { return op("d.md", state::OpKind::Del, std::nullopt, 8, kId1); }, true},
      {"this device's own version",
       [&] {
         auto own = put_op("d.md", "mine\n", 8, kId1);
         own.device_id = e->state.device_id;
         return own;
       },
       true},
      {"an op of another file", [&] { return put_op("other.md", "other\n", 8, other_file); }, false},
      {"a later version whose content never came",
       [&] {
         auto never = put_op("d.md", "never\n", 8, kId1);
         e->pull_side.drop(*never.op.cid);
         e->pull_side.asked_in_pulls(*never.op.cid, e->timing->now() - 20 * Millis(e->config.blob_wait_ms), 3);
         return never;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    events.clear();
    e->pull_side.set_aside.clear();
    e->pull_side.damaged_files.clear();
    e->pull_side.bad_blobs.clear();
    for (const auto& id : {kId1, other_file}) e->state.forget_id(id);
    for (const char* f : {"d.md", "other.md"}) fs::remove(fs::path(dir.path) / f);
    // Two files of one commit, under one seq, both damaged.
    auto damaged = put_op("d.md", "damaged\n", 5, kId1);
    auto twin = put_op("twin.md", "twin\n", 5, kId2);
    for (const auto* d : {&damaged, &twin}) {
      e->pull_side.drop(*d->op.cid);
      e->pull_side.bad_blobs[*d->op.cid] = "it does not match its id";
    }
    ASSERT_EQ(run({damaged, twin}), 2u);
    ASSERT_EQ(e->pull_side.set_aside.size(), 2u);
    EXPECT_FALSE(on_disk("d.md"));
    e->save_state();
    {
      auto st = est::offline_status(dir.path);
      EXPECT_EQ(st.damaged, (std::vector<est::Status::Damaged>{
                                {"d.md", "its content from the server is damaged (it does not match its id)"},
                                {"twin.md", "its content from the server is damaged (it does not match its id)"}}));
    }
    // A new engine, as the next run, takes both up again.
    e = open();
    ASSERT_EQ(e->pull_side.set_aside.size(), 2u);
    ASSERT_EQ(e->pull_side.damaged_files.size(), 2u);
    ASSERT_EQ(run({c.later()}), 1u);
    e->save_state();
    auto st = est::offline_status(dir.path);
    std::vector<std::string> shown;
    for (const auto& d : st.damaged) shown.push_back(d.path);
    const std::vector<std::string> want =
        c.want_settled ? std::vector<std::string>{"twin.md"} : std::vector<std::string>{"d.md", "twin.md"};
    EXPECT_EQ(shown, want);
    EXPECT_EQ(e->pull_side.set_aside.size(), c.want_settled ? 1u : 2u);
  }
}

// This device's delete of a file, taken by the server after a move of it that this device
// pulled meanwhile, deletes the file where the move left it, as every other device does; an edit
// made there since stays.
TEST_F(ApplyTest, ADeleteTakenAfterAPulledMoveDeletesTheMovedFile) {
  struct Case {
    const char* name;
    std::string on_disk;
    bool want_gone;
  };
  for (const Case& c : {Case{"unchanged where the move left it", "moved\n", true},
                        Case{"edited there since", "moved and edited\n", false}}) {
    SCOPED_TRACE(c.name);
    events.clear();
    e->state.forget_id(kId1);
    // The record as the pulled move left it, at seq 5; the delete was planned at the old path.
    synced("after.md", "moved\n", kId1);
    put("after.md", c.on_disk);
    Pending commit;
    state::Outcome o;
    o.path_id = kId1;
    o.path = "before.md";
    o.deleted = true;
    commit.outcomes.push_back(o);
    e->finish_commit(commit, 9, {});
    EXPECT_EQ(on_disk("after.md"), !c.want_gone);
    EXPECT_FALSE(e->state.by_id(kId1));
    EXPECT_EQ(messages(), c.want_gone ? std::vector<std::string>{"Deleted after.md"} : std::vector<std::string>{});
    fs::remove(fs::path(dir.path) / "after.md");
  }
}

// Devices enrolled within the same seconds have ids that begin alike: the name an op's author
// is given when it has no label tells them apart.
TEST(ApplyNames, DevicesEnrolledTogetherHaveOtherNames) {
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    PulledOp op;
    op.device_id = state::new_uuid_v7();
    names.insert(norv::sync::apply::author(op));
  }
  EXPECT_EQ(names.size(), 5u);
  PulledOp labelled;
  labelled.author = "Ana";
  EXPECT_EQ(norv::sync::apply::author(labelled), "Ana");
}

TEST_F(ApplyTest, MovesFollowOrWriteBesideATakenPath) {
  // A pure rename onto a free path moves the file.
  synced("old.md", "body\n", kId1);
  put("old.md", "body\n");
  ASSERT_EQ(run({put_op("new.md", "body\n", 1, kId1)}), 1u);
  EXPECT_EQ(outcomes.at(0), (Applied{applied::Moved{"old.md", "new.md"}}));
  EXPECT_FALSE(on_disk("old.md"));
  EXPECT_EQ(disk("new.md"), "body\n");
  EXPECT_EQ(e->state.by_id(kId1)->path, "new.md");

  // A binary moved onto a path that holds another file: the moved file takes a free copy's name
  // beside it (its state stays under the old path, so the next push moves it there for every
  // device), and a user file that already carries a copy's name is not replaced.
  std::string bin("\x89PNG\r\n\x1a\n\xff\xfe", 10);
  synced("img/a.png", bin, kId2);
  put("img/a.png", bin);
  put("img/b.png", std::string("\xff\xd8other", 7));
  const std::string stamp = norv::sync::apply::copy_stamp(state::now_iso());
  const std::string squatter = norv::sync::apply::copy_name("img/b.png", stamp, 1);
  put(squatter, "user file");
  outcomes.clear();
  ASSERT_EQ(run({put_op("img/b.png", bin, 2, kId2)}), 1u);
  auto* t = std::get_if<applied::Taken>(&outcomes.at(0));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "img/b.png");
  EXPECT_NE(t->copy, squatter);
  EXPECT_EQ(disk(t->copy), bin);
  EXPECT_EQ(disk(squatter), "user file");
  EXPECT_EQ(disk("img/b.png"), std::string("\xff\xd8other", 7));
  EXPECT_FALSE(on_disk("img/a.png"));
  EXPECT_EQ(e->state.by_id(kId2)->path, "img/a.png");
  ASSERT_EQ(e->state.conflicts.size(), 1u);
  EXPECT_EQ(e->state.conflicts[0].sidecar, t->copy);

  // Changed here as well: it stays, and the incoming version is the copy.
  const std::string mine("\x89PNG\r\n\x1a\nmine", 12);
  const std::string theirs("\x89PNG\r\n\x1a\ntheirs", 14);
  const norv::json::Uuid kId3 = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000003");
  synced("img/c.png", bin, kId3);
  put("img/c.png", mine);
  outcomes.clear();
  ASSERT_EQ(run({put_op("img/b.png", theirs, 3, kId3)}), 1u);
  t = std::get_if<applied::Taken>(&outcomes.at(0));
  ASSERT_TRUE(t);
  EXPECT_EQ(disk(t->copy), theirs);
  EXPECT_EQ(disk("img/c.png"), mine);
}

// A runner ended after it had applied a move (the file, changed here, went to its new path) and
// downloaded another file to the old path, before its state was kept: the next run meets the
// move again. The moved file keeps its record, so the other file's op that follows cannot take
// it over and leave this file on the other devices alone.
TEST_F(ApplyTest, MoveMetAgainAfterARunEndedKeepsTheMovedFilesRecord) {
  const norv::json::Uuid kNew = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000003");
  synced("note.md", "base\n", kId1);
  put("note.conflict-1.md", "base\nedit here\n");
  put("note.md", "their new note\n");
  ASSERT_EQ(run({op("note.conflict-1.md", state::OpKind::Mv, "base\n", 5, kId1)}), 1u);
  ASSERT_NE(e->state.by_id(kId1), nullptr);
  EXPECT_EQ(e->state.by_id(kId1)->path, "note.conflict-1.md");
  EXPECT_EQ(disk("note.conflict-1.md"), "base\nedit here\n");

  outcomes.clear();
  ASSERT_EQ(run({put_op("note.md", "their new note\n", 6, kNew)}), 1u);
  EXPECT_EQ(disk("note.md"), "their new note\n");
  ASSERT_NE(e->state.by_id(kNew), nullptr);
  EXPECT_EQ(e->state.by_id(kNew)->path, "note.md");
  // Still recorded at its new path with the agreed version: the next push sends the edit made here.
  const auto* moved = e->state.by_id(kId1);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->path, "note.conflict-1.md");
  EXPECT_EQ(moved->hash, hash_bytes("base\n"));
  EXPECT_EQ(disk("note.conflict-1.md"), "base\nedit here\n");
}

TEST_F(ApplyTest, LocalFilesAsLastSyncedServeAsContent) {
  const norv::json::Uuid kId3 = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000003");
  // A file large enough to be stored in chunks; a needed chunk takes only that chunk's bytes.
  std::string big;
  for (uint32_t i = 0; big.size() < 3 * 1048576; ++i) big += std::to_string(i * 2654435761u) + "\n";
  auto ranges = norv::crypto::chunk(as_bytes(big));
  ASSERT_GE(ranges.size(), 2u);
  const std::string second = big.substr(ranges[1].start, ranges[1].end - ranges[1].start);

  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string content;  // what the needed id names
    bool copied;
  };
  std::vector<Case> cases = {
      {"an unchanged synced file", [&] { synced("a.md", "same\n"); put("a.md", "same\n"); }, "same\n", true},
      {"a file edited here since", [&] { synced("a.md", "same\n"); put("a.md", "edited\n"); }, "same\n", false},
      {"a synced file that is gone", [&] { synced("a.md", "same\n"); }, "same\n", false},
      // Two files share the content: the first in path order is the one looked at.
      {"the first holder edited",
       [&] {
         synced("a.md", "twin\n", kId1);
         synced("b.md", "twin\n", kId2);
         put("a.md", "edited\n");
         put("b.md", "twin\n");
       },
       "twin\n", false},
      {"the first holder as synced",
       [&] {
         synced("a.md", "twin\n", kId1);
         synced("b.md", "twin\n", kId2);
         put("a.md", "twin\n");
       },
       "twin\n", true},
      {"a chunk of a large file",
       [&] {
         state::PathState ps;
         ps.path_id = kId3;
         ps.path = "big.bin";
         for (const auto& r : ranges) ps.chunks.push_back(cid_of(std::string_view(big).substr(r.start, r.end - r.start)));
         ps.hash = hash_bytes(big);
         ps.size = big.size();
         e->state.upsert(ps);
         put("big.bin", big);
       },
       second, true},
      {"no synced files", [] {}, "same\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e = open();
    for (const auto& p : {"a.md", "b.md", "big.bin"}) fs::remove(fs::path(dir.path) / p);
    c.setup();
    e->pull_side.drop_all();
    const Cid id = cid_of(c.content);
    const Cid other = cid_of("held nowhere\n");
    e->pull_side.asked_over_link(id, e->timing->now());
    std::vector<Cid> needed = {other, id};
    e->copy_local(needed);
    if (c.copied) {
      EXPECT_EQ(needed, std::vector<Cid>{other});
      ASSERT_TRUE(e->pull_side.blobs.count(id));
      EXPECT_EQ(std::string(e->pull_side.blobs[id].begin(), e->pull_side.blobs[id].end()), c.content);
      EXPECT_FALSE(e->pull_side.wanted.count(id));
    } else {
      EXPECT_EQ(needed, (std::vector<Cid>{other, id}));
      EXPECT_TRUE(e->pull_side.blobs.empty());
      EXPECT_TRUE(e->pull_side.wanted.count(id));
    }
  }
}

TEST_F(ApplyTest, WhatAWaveNeedsToFetch) {
  const Cid base = cid_of("base\n"), next = cid_of("next\n");
  // The op's own ids; the agreed version's too when the file changed here since.
  synced("a.md", "base\n");
  put("a.md", "base\n");
  e->pull_side.drop_all();
  PulledOp edit = put_op("a.md", "next\n", 5);
  EXPECT_EQ(e->needed_cids(edit, "a.md"), std::vector<Cid>{next});
  put("a.md", "edited here\n");
  EXPECT_EQ(e->needed_cids(edit, "a.md"), (std::vector<Cid>{next, base}));
  // A move: the file is looked for at its recorded path when nothing is at the new one yet.
  EXPECT_EQ(e->needed_cids(edit, "moved.md"), (std::vector<Cid>{next, base}));
  EXPECT_TRUE(e->needed_cids(op("a.md", state::OpKind::Del, std::nullopt, 6), "a.md").empty());

  struct Case {
    const char* name;
    std::vector<PulledOp> queue;  // the whole of `incoming`; the wave is its first op
    std::vector<Cid> want;
  };
  PulledOp ignored = put_op("skip/x.md", "next\n", 5, kId2);
  put(".norv/ignore", "skip/**\n");
  vault = norv::Vault::open_with(dir.path);
  e = open();
  synced("a.md", "base\n");
  PulledOp own = put_op("a.md", "next\n", 5);
  own.device_id = e->state.device_id;
  const norv::json::Uuid own_id = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000003");
  PulledOp recorded = put_op("own.md", "own\n", 5, own_id);
  recorded.device_id = e->state.device_id;
  synced("own.md", "own\n", own_id);
  e->state.paths["own.md"].seq = 5;
  e->pull_side.drop_all();
  std::vector<Case> cases = {
      {"an edit over a local edit", {edit}, {next, base}},
      {"this device's own op, recorded", {recorded}, {}},
      {"this device's own op the state is behind (a restored vault)", {own}, {next, base}},
      {"replaced by a later queued op", {edit, put_op("a.md", "later\n", 7)}, {}},
      {"an ignored path", {ignored}, {}},
      {"the device's own files", {put_op(".norv/sync/config.json", "next\n", 5, kId2)}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    e->pull_side.drop_all();
    e->pull_side.queue(c.queue);
    EXPECT_EQ(e->missing_cids({c.queue.front()}), c.want);
  }
  // Ids already held are not asked for again, nor twice within a wave.
  e->pull_side.queue({edit, put_op("b.md", "next\n", 8, kId2)});
  e->pull_side.drop_all();
  hold("base\n");
  EXPECT_EQ(e->missing_cids(e->pull_side.incoming), std::vector<Cid>{next});
}

TEST(ApplyNames, ConflictCopyNames) {
  struct Case {
    const char* path;
    int n;
    const char* want;
  };
  for (const Case& c : {Case{"img/photo.png", 1, "img/photo.conflict-S.png"}, Case{"bin/.data", 1, "bin/.data.conflict-S"},
                        Case{"a.b/file", 1, "a.b/file.conflict-S"}, Case{"x.tar.gz", 3, "x.tar.conflict-S-3.gz"}})
    EXPECT_EQ(norv::sync::apply::copy_name(c.path, "S", c.n), c.want) << c.path;
  EXPECT_EQ(norv::sync::apply::copy_stamp("2025-03-04T05:06:07.25Z"), "20250304T050607.25Z");
  EXPECT_EQ(norv::sync::apply::copy_stamp("2025-03-04T05:06:07+01:00"), "20250304T050607Z0100");
}

TEST_F(ApplyTest, DeviceLocalAndBadPathsWriteNothingAndTheWaveGoesOn) {
  // Even a pulled ignore file that un-ignores the whole settings folder does not open it.
  put(".norv/ignore", "!.norv/**\n");
  vault.reset();
  e = open();
  const bool had_config = on_disk(".norv/sync/config.json");
  const std::string before = had_config ? disk(".norv/sync/config.json") : "";
  norv::test_support::TempDir outside_dir({.prefix = "norv-apply-outside", .pid_name = true});
  const fs::path& outside = outside_dir.path();
  fs::create_directory_symlink(outside, fs::path(dir.path) / "linked");
  const std::string long_name(300, 'n');
  std::vector<PulledOp> wave = {
      put_op(".norv/sync/config.json", "{}", 1, kId1),
      put_op(".norv/cache.sqlite3", "junk", 2, kId2),
      put_op("linked/evil.md", "evil\n", 3, *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000006")),
      put_op(long_name + ".md", "long\n", 4, *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000007")),
      put_op("fine.md", "fine\n", 5, *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-000000000008")),
  };
  EXPECT_EQ(run(wave), 5u);
  EXPECT_FALSE(fs::exists(outside / "evil.md"));
  // Gone before the checks below, as they run with the link in the vault left dangling.
  fs::remove_all(outside);
  EXPECT_EQ(disk("fine.md"), "fine\n");
  EXPECT_NE(disk(".norv/cache.sqlite3"), "junk");
  EXPECT_EQ(on_disk(".norv/sync/config.json"), had_config);
  if (had_config) {
    EXPECT_EQ(disk(".norv/sync/config.json"), before);
  }
  auto msgs = messages();
  ASSERT_EQ(msgs.size(), 3u) << ::testing::PrintToString(msgs);
  EXPECT_TRUE(msgs[0].starts_with("Could not apply linked/evil.md: ")) << msgs[0];
  EXPECT_TRUE(msgs[1].starts_with("Could not apply " + long_name + ".md: ")) << msgs[1];
  EXPECT_EQ(msgs[2], "Downloaded fine.md");
  EXPECT_EQ(e->state.last_seq, 5);
}

}  // namespace
}  // namespace enginetest
