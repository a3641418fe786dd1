// Cycles with nothing to send: each leaves the state file exactly as the state in memory, and
// an engine started again over that file, after an edit it never saw, sends that edit alone.
#include "core/write/hash.hpp"
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

json state_file(const synctest::TempDir& dir) {
  return json::parse(synctest::read_file(fs::path(dir.path) / ".norv/sync/state.json"));
}

TEST_F(EngineTest, NoChangeCyclesLeaveTheWholeStateOnDiskForARestart) {
  put("a.md", "one\n");
  put("b.md", "two\n");
  put("c/d.md", "three\n");
  World w;
  auto server = serve(w, 2);
  auto e = open();
  auto t = link_up(*e, *server);
  ASSERT_EQ(e->run_cycle(*t).pushed_ops, 3u);
  const json first = state_file(dir);
  ASSERT_TRUE(first.contains("last_sync_at"));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    CycleReport r = e->run_cycle(*t);
    EXPECT_EQ(r.pushed_ops, 0u);
    EXPECT_TRUE(r.applied.empty());
    EXPECT_EQ(synctest::read_file(fs::path(dir.path) / ".norv/sync/state.json"), state::to_json(e->state));
    const json now = state_file(dir);
    EXPECT_EQ(now["paths"], first["paths"]);
    EXPECT_EQ(now["last_seq"], first["last_seq"]);
    EXPECT_EQ(now["last_sync_at"], *e->state.last_sync_at);
    EXPECT_FALSE(now.contains("pending"));
  }

  // An edit the engine never saw, then the process ends between cycles.
  put("b.md", "two, edited\n");
  const auto paths = e->state.paths;
  const auto last_sync_at = e->state.last_sync_at;
  const int64_t last_seq = e->state.last_seq;
  t.reset();
  e.reset();
  vault.reset();

  auto again = open();
  EXPECT_EQ(again->state.paths, paths);
  EXPECT_EQ(again->state.last_sync_at, last_sync_at);
  EXPECT_EQ(again->state.last_seq, last_seq);
  const size_t commits = w.frames_of("commit").size();
  auto t2 = link_up(*again, *server);
  CycleReport r = again->run_cycle(*t2);
  EXPECT_EQ(r.pushed_ops, 1u);
  EXPECT_GT(w.frames_of("commit").size(), commits);
  {
    std::lock_guard lock(w.m);
    EXPECT_EQ(w.ops.size(), 4u) << "only the edit went out again";
  }
  EXPECT_EQ(again->state.paths.at("b.md").hash, norv::write::hash_bytes("two, edited\n"));
  EXPECT_EQ(state_file(dir)["paths"]["b.md"]["hash"], norv::write::hash_bytes("two, edited\n"));
  EXPECT_EQ(again->state.paths.at("a.md"), paths.at("a.md"));
}

}  // namespace
}  // namespace enginetest
