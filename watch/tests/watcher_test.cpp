// The watcher end to end on a real temporary folder over the fake vault: outside changes are
// re-indexed and reported, the vault's own writes are echoes seen once, and the thread's start
// and stop behave as callers rely on.
#include "watch/watcher.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>

#include "watch/tests/fake_vault.hpp"
#include "watch/tests/wait.hpp"

namespace norv::watch {
namespace {

using testing::Collector;
using testing::FakeVault;
using testing::TempDir;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Runs the real watcher thread against a temporary folder and waits for its reports. The callback
// copies what it gets into collectors, which the test thread waits on or empties. To show that
// something was not reported, a test writes a marker file afterwards and looks at what arrived by
// the time the marker did. Tests about shutdown hold a weak pointer to the vault, which expires
// once the thread has let go of it.
bool has(const std::vector<WatchEvent>& seen, const WatchEvent& want) {
  return std::find(seen.begin(), seen.end(), want) != seen.end();
}
bool mentions(const std::vector<WatchEvent>& seen, const std::string& path) {
  return std::any_of(seen.begin(), seen.end(), [&](const WatchEvent& e) { return e.path == path; });
}

class WatcherTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Must follow dir, whose path its initializer reads.
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>(dir.path);
  Collector<WatchEvent> seen;
  Collector<size_t> batches;
  Collector<std::string> thread_names;
  std::optional<Watcher> watcher;

  void SetUp() override {
    fs::create_directories(dir.abs("notes"));
    dir.write("notes/a.md", "first");
    // Makes the folder and its note known beforehand, so a later report of them comes from a
    // change the test made.
    vault->index("notes");
  }
  void start() {
    auto r = watch(vault, milliseconds(50), [this](std::vector<WatchEvent> events) {
      batches.add(events.size());
      // Linux limits thread names to 16 bytes with the terminator; "norv-watch" needs 11.
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      thread_names.add(name);
      // Filled last, so a test woken by an event here already finds that batch's size and thread
      // name collected.
      for (auto& e : events) seen.add(std::move(e));
    });
    ASSERT_TRUE(std::holds_alternative<Watcher>(r)) << std::get<std::string>(r);
    watcher.emplace(std::move(std::get<Watcher>(r)));
  }
  void TearDown() override {
    // Joins the thread while the collectors its callback writes to still exist.
    if (watcher) Watcher::close(std::move(*watcher));
  }
  bool wait_for(const WatchEvent& want) {
    return seen.wait_for([&](const std::vector<WatchEvent>& s) { return has(s, want); });
  }
};

TEST_F(WatcherTest, OutsideChangesAreReindexedAndReported) {
  start();
  dir.write("notes/a.md", "edited elsewhere");
  EXPECT_TRUE(wait_for({"notes/a.md", false})) << "edit";

  dir.write("notes/b.md", "new");
  EXPECT_TRUE(wait_for({"notes/b.md", false})) << "create";

  fs::rename(dir.abs("notes/b.md"), dir.abs("notes/c.md"));
  EXPECT_TRUE(wait_for({"notes/b.md", true})) << "rename, old name";
  EXPECT_TRUE(wait_for({"notes/c.md", false})) << "rename, new name";

  fs::remove(dir.abs("notes/a.md"));
  EXPECT_TRUE(wait_for({"notes/a.md", true})) << "delete";

  fs::create_directories(dir.abs("notes/sub"));
  // Re-indexing the new folder walks its contents, so a file already in it is found without an
  // event of its own.
  dir.write("notes/sub/n.md", "made right after its folder");
  EXPECT_TRUE(wait_for({"notes/sub/n.md", false})) << "new folder";
  EXPECT_TRUE(wait_for({"notes/sub", false})) << "new folder row";

  // The callback gets whole batches, never an empty one, on the named watcher thread.
  for (auto n : batches.take()) EXPECT_GT(n, 0u);
  for (auto& name : thread_names.take()) EXPECT_EQ(name, "norv-watch");
}

TEST_F(WatcherTest, OwnWriteIsAnEchoAndIsConsumed) {
  start();
  vault->own_write("notes/a.md", "written by the vault");
  dir.write("marker.md", "later");  // settles after the own write
  ASSERT_TRUE(wait_for({"marker.md", false}));
  // Taking also empties the collector, so the wait below cannot be met by an earlier report.
  EXPECT_FALSE(mentions(seen.take(), "notes/a.md"));
  EXPECT_FALSE(vault->has_echo("notes/a.md"));

  // Another program later writes the very same bytes: that is a change of its own.
  dir.write("notes/a.md", "written by the vault");
  EXPECT_TRUE(wait_for({"notes/a.md", false}));
}

TEST_F(WatcherTest, IndexFilesAndTemporaryFilesGiveNothing) {
  fs::create_directories(dir.abs(".norv"));
  start();
  dir.write(".norv/cache.sqlite3-wal", "pages");
  dir.write("notes/.a.md.norv-tmp-1-2", "half written");
  dir.write("marker.md", "later");
  ASSERT_TRUE(wait_for({"marker.md", false}));
  for (auto& e : seen.take()) EXPECT_EQ(e.path, "marker.md");
}

TEST_F(WatcherTest, CloseFromTheCallbackReturnsAndTheThreadEnds) {
  std::weak_ptr<FakeVault> alive = vault;
  std::mutex mu;
  std::optional<Watcher> held;
  Collector<bool> closed;
  auto r = watch(vault, milliseconds(20), [&](std::vector<WatchEvent>) {
    std::optional<Watcher> w;
    {
      std::lock_guard lock(mu);
      // Moved out under the lock but closed after it is released. If the callback ran before the
      // test stored the watcher, there would be nothing to close yet.
      if (held) w.emplace(std::move(*held));
      held.reset();
    }
    // A thread cannot join itself, so this close queues the stop message, detaches and returns;
    // the loop ends when it next receives.
    if (w) Watcher::close(std::move(*w));
    closed.add(true);
  });
  ASSERT_TRUE(std::holds_alternative<Watcher>(r)) << std::get<std::string>(r);
  {
    std::lock_guard lock(mu);
    held.emplace(std::move(std::get<Watcher>(r)));
  }
  // Drops the fixture's reference, so that alive expires only when the thread's side releases its
  // own.
  vault.reset();
  dir.write("notes/a.md", "changed");
  ASSERT_TRUE(closed.wait_for([](const std::vector<bool>& v) { return !v.empty(); }));
  // The thread let go of the vault: it has ended.
  EXPECT_TRUE(testing::eventually([&] { return alive.expired(); }));
}

TEST_F(WatcherTest, CloseWaitsForTheThread) {
  std::weak_ptr<FakeVault> alive = vault;
  start();
  vault.reset();
  // Called from another thread, close joins, which is why the expiry below is checked at once and
  // not waited for.
  Watcher::close(std::move(*watcher));
  // Keeps TearDown from closing the moved-from watcher again.
  watcher.reset();
  EXPECT_TRUE(alive.expired());
}

TEST(WatcherStart, MissingRootFailsAndLeavesNoThread) {
  TempDir dir;
  std::string root = dir.abs("missing");
  auto vault = std::make_shared<FakeVault>(root);
  std::weak_ptr<FakeVault> alive = vault;
  bool called = false;
  // Moving the vault in leaves the test without a reference. A failed start joins the thread
  // before returning, so the checks below, including the unlocked read of called, cannot race with
  // it.
  auto r = watch(std::move(vault), milliseconds(300), [&](std::vector<WatchEvent>) { called = true; });
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "cannot watch the vault: io error at " + root + ": No such file or directory (os error 2)");
  EXPECT_TRUE(alive.expired());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace norv::watch
