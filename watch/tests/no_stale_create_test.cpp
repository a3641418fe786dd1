// The stale-create filter: a create whose paths are all gone never reaches the debouncer.
#include <gtest/gtest.h>

#include "watch/no_stale_create.hpp"
#include "watch/tests/fake_vault.hpp"

namespace norv::watch {
namespace {

using platform::events::Event;
using platform::events::Handler;
using platform::events::Kind;

// Puts the filter between a fake event source and a recording handler, then plays events into it
// by hand. The filter builds the source through a factory, which lets the test keep a pointer to
// it and call the handler the filter installed. What comes out the far side is collected in plain
// vectors, as everything runs on the test's own thread.
struct FakeSource : platform::events::Source {
  Handler handler;
  std::string watched;
  explicit FakeSource(Handler h) : handler(std::move(h)) {}
  void watch(const std::string& root) override { watched = root; }
};

TEST(NoStaleCreate, DropsOnlyCreatesWhosePathsAreGone) {
  testing::TempDir dir;
  dir.write("here.md", "x");
  std::string here = dir.abs("here.md"), gone = dir.abs("gone.md");

  FakeSource* inner = nullptr;
  std::vector<Event> passed;
  std::vector<std::string> errors;
  NoStaleCreate filter(
      [&](Handler h) {
        auto s = std::make_unique<FakeSource>(std::move(h));
        // Taken before the unique_ptr is returned, since ownership leaves the test there.
        inner = s.get();
        return s;
      },
      Handler{[&](Event e) { passed.push_back(std::move(e)); }, [&](std::string e) { errors.push_back(e); }});
  filter.watch(dir.path);
  EXPECT_EQ(inner->watched, dir.path);

  struct Case {
    const char* name;
    Event event;
    bool kept;
  };
  // One existing path is enough to keep a create, so {gone, here} passes while an empty list does
  // not. Removes and modifies pass even when the file is gone.
  Case cases[] = {
      {"create, gone", Event{Kind::Create, false, false, {gone}}, false},
      {"create, no paths", Event{Kind::Create, false, false, {}}, false},
      {"create, exists", Event{Kind::Create, false, false, {here}}, true},
      {"create, second path exists", Event{Kind::Create, false, false, {gone, here}}, true},
      {"remove, gone", Event{Kind::Remove, false, false, {gone}}, true},
      {"modify, gone", Event{Kind::Modify, false, false, {gone}}, true},
  };
  for (auto& c : cases) {
    passed.clear();
    inner->handler.event(c.event);
    EXPECT_EQ(passed.size(), c.kept ? 1u : 0u) << c.name;
  }
  inner->handler.error("lost");
  EXPECT_EQ(errors, (std::vector<std::string>{"lost"}));
}

}  // namespace
}  // namespace norv::watch
