// The change counter that the file watcher moves once per batch: however many batches came
// while the engine worked, its next idle wait ends early once.
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

TEST_F(EngineTest, TwoBatchesBeforeAWakeGiveOneEarlyCycle) {
  World w;
  auto server = serve(w);
  auto clock = std::make_shared<DrivenTiming>();
  config::Config c = test_config();
  c.poll_ms = 1000;
  auto e = open(c);
  e->timing = clock;
  auto t = link_up(*e, *server);
  auto changes = std::make_shared<std::atomic<uint64_t>>(7);
  e->attach_wake(changes);
  EXPECT_EQ(e->idle_wait(*t), IdleEnd::TimeUp) << "a counter that has not moved wakes nothing";
  changes->fetch_add(1);
  changes->fetch_add(1);
  EXPECT_EQ(e->idle_wait(*t), IdleEnd::Wake);
  int64_t before = clock->ms.load();
  EXPECT_EQ(e->idle_wait(*t), IdleEnd::TimeUp) << "the second batch wakes no second cycle";
  EXPECT_GE(clock->ms.load() - before, 1000);
}

}  // namespace
}  // namespace enginetest
