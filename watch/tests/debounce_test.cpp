// The settling of raw events: per path and kind only the last one, handed on once the path is
// quiet for the debounce time, in the order the kept events happened.
#include <gtest/gtest.h>

#include "watch/debounce.hpp"

namespace norv::watch {
namespace {

using platform::events::Kind;
using std::chrono::milliseconds;

Event ev(Kind kind, std::string path, bool close_write = false) {
  Event e;
  e.kind = kind;
  e.close_write = close_write;
  e.paths = {std::move(path)};
  return e;
}

TEST(DebounceQueue, BurstSettlesIntoOneEventPerKind) {
  DebounceQueue q(milliseconds(300));
  SteadyTime t0{};
  q.add(ev(Kind::Create, "/v/a"), t0);
  for (int i = 1; i <= 5; ++i) q.add(ev(Kind::Modify, "/v/a"), t0 + milliseconds(50 * i));
  q.add(ev(Kind::Access, "/v/a", true), t0 + milliseconds(260));

  EXPECT_TRUE(q.take_settled(t0 + milliseconds(500)).events.empty());  // last event 240 ms ago
  auto s = q.take_settled(t0 + milliseconds(560));
  EXPECT_EQ(s.events, (std::vector<Event>{ev(Kind::Create, "/v/a"), ev(Kind::Modify, "/v/a"),
                                          ev(Kind::Access, "/v/a", true)}));
  EXPECT_TRUE(q.take_settled(t0 + milliseconds(2000)).events.empty());
}

TEST(DebounceQueue, QuietPathsSettleWhileBusyOnesWait) {
  DebounceQueue q(milliseconds(300));
  SteadyTime t0{};
  q.add(ev(Kind::Modify, "/v/b"), t0);
  q.add(ev(Kind::Modify, "/v/a"), t0 + milliseconds(10));
  q.add(ev(Kind::Modify, "/v/busy"), t0 + milliseconds(20));
  q.add(ev(Kind::Modify, "/v/busy"), t0 + milliseconds(290));
  // Time order, not path order.
  EXPECT_EQ(q.take_settled(t0 + milliseconds(320)).events,
            (std::vector<Event>{ev(Kind::Modify, "/v/b"), ev(Kind::Modify, "/v/a")}));
  EXPECT_EQ(q.take_settled(t0 + milliseconds(600)).events, (std::vector<Event>{ev(Kind::Modify, "/v/busy")}));
}

TEST(DebounceQueue, LaterKindOrderIsKept) {
  // Remove, then create again: both kept, in the order they last happened.
  DebounceQueue q(milliseconds(100));
  SteadyTime t0{};
  q.add(ev(Kind::Create, "/v/a"), t0);
  q.add(ev(Kind::Remove, "/v/a"), t0 + milliseconds(10));
  q.add(ev(Kind::Create, "/v/a"), t0 + milliseconds(20));
  EXPECT_EQ(q.take_settled(t0 + milliseconds(200)).events,
            (std::vector<Event>{ev(Kind::Remove, "/v/a"), ev(Kind::Create, "/v/a")}));
}

TEST(DebounceQueue, RenameIsKeptUnderItsNewPathAndErrorsPassAtOnce) {
  DebounceQueue q(milliseconds(100));
  SteadyTime t0{};
  Event rename;
  rename.kind = Kind::Modify;
  rename.rename = true;
  rename.paths = {"/v/old", "/v/new"};
  q.add(rename, t0);
  q.add(ev(Kind::Modify, "/v/new"), t0 + milliseconds(5));
  q.add_error("the event queue overflowed; changes were lost");
  auto early = q.take_settled(t0 + milliseconds(6));
  EXPECT_TRUE(early.events.empty());
  EXPECT_EQ(early.errors, (std::vector<std::string>{"the event queue overflowed; changes were lost"}));
  EXPECT_EQ(q.take_settled(t0 + milliseconds(200)).events, (std::vector<Event>{rename, ev(Kind::Modify, "/v/new")}));
}

}  // namespace
}  // namespace norv::watch
