// Waves of many ops share one flush pass: plain writes wait staged while ops that move, delete
// or merge first put the waiting writes in place; outcomes, events and the state come out in op
// order, a file another program writes meanwhile is decided again, and no temporary is left.
#include <fstream>
#include <limits>

#include "core/vault/batch.hpp"
#include "core/write/atomic.hpp"
#include "core/write/hash.hpp"
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

using norv::crypto::as_bytes;
using norv::write::hash_bytes;
namespace applied = norv::sync::engine::applied;

const norv::json::Uuid kOther = *state::parse_uuid("0190a0b0-c0d0-7e0f-8a1b-111111111111");

norv::json::Uuid id_of(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "0190a0b0-c0d0-7e0f-8a1b-%012d", n);
  return *state::parse_uuid(text);
}

// The file another program writes while the wave's temporaries are flushed, and how many
// flushes may still do so.
std::string written_meanwhile;
int writes_left = 0;

int write_before_replace(norv::write::testing::Step s) {
  if (s == norv::write::testing::Step::Flush && writes_left > 0) {
    --writes_left;
    std::ofstream(written_meanwhile, std::ios::app) << "written by another program\n";
  }
  return 0;
}

class StagedWaveTest : public EngineTest {
 protected:
  Cid cid_of(std::string_view bytes) { return norv::sync::content_id(keys, as_bytes(bytes)); }
  PulledOp op(const std::string& path, std::optional<std::string> bytes, int64_t seq, int id) {
    PulledOp p;
    p.op.path_id = norv::proto::Uuid{id_of(id)};
    p.op.enc_path = norv::crypto::seal_name(keys, path);
    p.op.path_hash = norv::crypto::path_hash(keys, path);
    p.op.kind = bytes ? state::OpKind::Put : state::OpKind::Del;
    if (bytes) {
      p.op.cid = cid_of(*bytes);
      p.op.size = bytes->size();
      e->pull_side.take(*p.op.cid, norv::crypto::Bytes(bytes->begin(), bytes->end()));
    }
    p.op.mtime_ms = std::numeric_limits<int64_t>::max() / 2;
    p.seq = seq;
    p.device_id = kOther;
    return p;
  }
  void synced(const std::string& path, const std::string& bytes, int id) {
    state::PathState ps;
    ps.path_id = id_of(id);
    ps.path = path;
    ps.cid = cid_of(bytes);
    ps.hash = hash_bytes(bytes);
    ps.size = bytes.size();
    e->state.upsert(ps);
    e->pull_side.take(*ps.cid, norv::crypto::Bytes(bytes.begin(), bytes.end()));
  }
  size_t run(const std::vector<PulledOp>& wave) {
    norv::vault::Batch batch;
    size_t n = e->apply_wave(wave, batch, outcomes);
    vault->commit(std::move(batch));
    return n;
  }
  std::string disk(const std::string& path) { return synctest::read_file(fs::path(dir.path) / path); }
  bool on_disk(const std::string& path) { return fs::exists(fs::path(dir.path) / path); }
  std::vector<std::string> temporaries() {
    std::vector<std::string> out;
    for (const auto& f : fs::recursive_directory_iterator(dir.path))
      if (f.path().filename().string().find(".norv-tmp-") != std::string::npos) out.push_back(f.path().string());
    return out;
  }
  std::string kept_copies() {
    std::string out;
    for (const auto& f : fs::recursive_directory_iterator(fs::path(dir.path) / ".norv"))
      if (f.is_regular_file() && f.path().string().find("/.norv/conflicts/") != std::string::npos)
        out += synctest::read_file(f.path());
    return out;
  }

  void SetUp() override {
    EngineTest::SetUp();
    e = open();
  }
  void TearDown() override {
    norv::write::testing::set_fail_hook(nullptr);
    EngineTest::TearDown();
  }

  norv::crypto::VaultKeys keys = test_keys();
  std::unique_ptr<Engine<VaultCrypto>> e;
  std::vector<Applied> outcomes;
};

TEST_F(StagedWaveTest, MixedWaveComesOutInOpOrder) {
  put("old.md", "old\n");
  synced("old.md", "old\n", 3);
  put("kept.md", "kept\n");
  synced("kept.md", "kept\n", 4);
  put("moved.md", "moved\n");
  synced("moved.md", "moved\n", 6);
  put("here.md", "local edit\n");
  synced("here.md", "agreed\n", 8);

  const std::vector<PulledOp> wave = {
      op("a.md", "a\n", 1, 1),                 // new: staged
      op("dir/b.md", "b\n", 2, 2),             // new, in a new folder: staged
      op("old.md", std::nullopt, 3, 3),        // delete: the staged writes go in first
      op("kept.md", "kept again\n", 4, 4),     // unchanged here: updated, staged
      op("kept.md", "kept again\n", 5, 5),     // another id at a staged path: decided after it
      op("now-moved.md", "moved\n", 6, 6),     // a move of a known file
      op("c.md", "c\n", 7, 7),                 // new: staged
      op("here.md", "agreed\ntheirs\n", 8, 8), // edited here: merged
      op("d.md", "d\n", 9, 9),                 // new: staged, the wave's last
  };
  ASSERT_EQ(run(wave), wave.size());

  const std::vector<Applied> want = {
      applied::Downloaded{"a.md"},
      applied::Downloaded{"dir/b.md"},
      applied::Deleted{"old.md"},
      applied::Updated{"kept.md"},
      applied::Unchanged{"kept.md"},
      applied::Moved{"moved.md", "now-moved.md"},
      applied::Downloaded{"c.md"},
      outcomes.size() > 7 ? outcomes[7] : Applied{},
      applied::Downloaded{"d.md"},
  };
  EXPECT_EQ(outcomes, want);
  // The second op at kept.md saw the first one's file, not what was there before the wave.
  EXPECT_EQ(disk("kept.md"), "kept again\n");
  EXPECT_TRUE(std::holds_alternative<applied::Merged>(outcomes.at(7)) ||
              std::holds_alternative<applied::Settled>(outcomes.at(7)));

  const auto m = messages();
  ASSERT_GE(m.size(), 7u);
  EXPECT_EQ(m[0], "Downloaded a.md");
  EXPECT_EQ(m[1], "Downloaded dir/b.md");
  EXPECT_EQ(m[2], "Deleted old.md");
  EXPECT_EQ(m[3], "Updated kept.md");
  EXPECT_EQ(m.back(), "Downloaded d.md");

  EXPECT_EQ(disk("a.md"), "a\n");
  EXPECT_EQ(disk("dir/b.md"), "b\n");
  EXPECT_FALSE(on_disk("old.md"));
  EXPECT_EQ(disk("now-moved.md"), "moved\n");
  EXPECT_FALSE(on_disk("moved.md"));
  EXPECT_EQ(disk("c.md"), "c\n");
  EXPECT_EQ(disk("d.md"), "d\n");
  EXPECT_NE((disk("here.md") + kept_copies()).find("local edit"), std::string::npos);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});

  for (int i : {1, 2, 7, 9}) {
    ASSERT_TRUE(e->state.by_id(id_of(i))) << i;
    EXPECT_EQ(e->state.by_id(id_of(i))->hash, hash_bytes(disk(e->state.by_id(id_of(i))->path))) << i;
  }
  EXPECT_FALSE(e->state.by_id(id_of(3)));
  EXPECT_EQ(e->state.last_seq, 9);

  // The written files are indexed with the wave.
  auto& ix = vault->index();
  EXPECT_TRUE(ix.with_reader([](norv::index::Connection& db) {
    auto st = db.prepare("SELECT count(*) FROM files WHERE path IN ('a.md', 'dir/b.md', 'c.md', 'd.md')");
    return st.step() && st.col_int(0) == 4;
  }));
}

TEST_F(StagedWaveTest, AFileWrittenWhileTheWaveIsFlushedIsDecidedAgain) {
  const std::string base = "# N\n\nfirst line\n\nsecond line\n\nthird line\n";
  const std::string theirs = "# N\n\nfirst line theirs\n\nsecond line\n\nthird line\n";
  struct Case {
    const char* folder;
    int writes;            // flushes during which the other program appends to b.md
    size_t want_consumed;  // ops of the wave consumed
  };
  int64_t seq = 0;
  int id = 0;
  for (const Case& c : {Case{"once", 1, 3}, Case{"under-every-try", 1000, 1}}) {
    SCOPED_TRACE(c.folder);
    outcomes.clear();
    const std::string f = std::string(c.folder) + "/";
    const std::vector<PulledOp> wave = {op(f + "a.md", "a\n", ++seq, ++id), op(f + "b.md", theirs, ++seq, ++id),
                                        op(f + "c.md", "c\n", ++seq, ++id)};
    const auto b_id = wave[1].op.path_id;
    put(f + "b.md", base);
    synced(f + "b.md", base, id - 1);
    written_meanwhile = (fs::path(dir.path) / (f + "b.md")).string();
    writes_left = c.writes;
    norv::write::testing::set_fail_hook(write_before_replace);
    const size_t n = run(wave);
    norv::write::testing::set_fail_hook(nullptr);
    std::string lines;
    for (int i = c.writes - writes_left; i > 0; --i) lines += "written by another program\n";
    EXPECT_EQ(n, c.want_consumed);
    EXPECT_EQ(e->state.last_seq, wave[c.want_consumed - 1].seq);
    EXPECT_EQ(disk(f + "a.md"), "a\n");
    EXPECT_EQ(disk(f + "c.md"), "c\n");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    if (n == wave.size()) {
      // Decided again against the edited file: both edits are in it.
      EXPECT_EQ(disk(f + "b.md"), "# N\n\nfirst line theirs\n\nsecond line\n\nthird line\n" + lines);
      EXPECT_EQ(outcomes.at(1), Applied(applied::Merged{f + "b.md"}));
      EXPECT_EQ(e->state.by_id(b_id)->hash, hash_bytes(theirs));
      continue;
    }
    EXPECT_EQ(disk(f + "b.md"), base + lines) << "the other program's edits are not replaced";
    EXPECT_EQ(e->state.by_id(b_id)->hash, hash_bytes(base)) << "the op's path state is as before it";
    // The ops left queued are applied by the next wave; the one already in place is unchanged.
    outcomes.clear();
    ASSERT_EQ(run({wave[1], wave[2]}), 2u);
    EXPECT_EQ(e->state.last_seq, wave[2].seq);
    EXPECT_EQ(outcomes, (std::vector<Applied>{applied::Merged{f + "b.md"}, applied::Unchanged{f + "c.md"}}));
    EXPECT_EQ(disk(f + "b.md"), theirs + lines);
  }
}

// The user moves the wave's folder while its writes wait for their flush pass: no temporary is
// left in the moved folder, the moved files are not replaced behind the move, and every pulled
// version reaches the disk at the path it was pulled for.
fs::path moving_from, moving_to;
int move_before_flush(norv::write::testing::Step s) {
  if (s == norv::write::testing::Step::Flush && !moving_from.empty()) {
    fs::rename(moving_from, moving_to);
    moving_from.clear();
  }
  return 0;
}

TEST_F(StagedWaveTest, AFolderMovedWhileItsWritesWaitKeepsNoTemporary) {
  put("f/a.md", "a old\n");
  synced("f/a.md", "a old\n", 1);
  const std::vector<PulledOp> wave = {op("f/a.md", "a theirs\n", 1, 1), op("f/b.md", "b theirs\n", 2, 2),
                                      op("other.md", "other\n", 3, 3)};
  moving_from = fs::path(dir.path) / "f";
  moving_to = fs::path(dir.path) / "g";
  norv::write::testing::set_fail_hook(move_before_flush);
  const size_t n = run(wave);
  norv::write::testing::set_fail_hook(nullptr);
  EXPECT_TRUE(moving_from.empty());
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_EQ(disk("g/a.md"), "a old\n");
  EXPECT_FALSE(on_disk("g/b.md"));
  EXPECT_EQ(disk("other.md"), "other\n");
  // Decided again against the path as the move left it: nothing there, so the pulled versions
  // are written anew beside the moved folder.
  EXPECT_EQ(n, wave.size());
  EXPECT_EQ(outcomes, (std::vector<Applied>{applied::Downloaded{"f/a.md"}, applied::Downloaded{"f/b.md"},
                                            applied::Downloaded{"other.md"}}));
  EXPECT_EQ(disk("f/a.md"), "a theirs\n");
  EXPECT_EQ(disk("f/b.md"), "b theirs\n");
}

}  // namespace
}  // namespace enginetest
