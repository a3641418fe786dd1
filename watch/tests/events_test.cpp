// The inotify event source on a real temporary folder: renames paired into one event, writes
// closed, new folders watched and walked, folders moved inside and out of the tree.
#include "core/platform/events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/error.hpp"
#include "watch/tests/fake_vault.hpp"
#include "watch/tests/wait.hpp"

namespace norv::platform::events {
namespace {

using norv::watch::testing::Collector;
using norv::watch::testing::TempDir;
namespace fs = std::filesystem;

// Each test makes real changes in a temporary folder and waits for the events the source reports
// through the fixture's collectors. Folders and files that should already be there are made before
// start(), so that they belong to the starting state. Where a test must show that something was
// not reported, it writes a marker file last and waits for its close, then looks at what came
// before it.
Event ev(Kind kind, std::vector<std::string> paths, bool close_write = false, bool rename = false) {
  return Event{kind, close_write, rename, std::move(paths)};
}

bool has(const std::vector<Event>& seen, const Event& want) {
  return std::find(seen.begin(), seen.end(), want) != seen.end();
}

class InotifySource : public ::testing::Test {
 protected:
  TempDir dir;
  Collector<Event> seen;
  Collector<std::string> errors;
  // Declared last so that it is destroyed first, while the collectors its handlers write to still
  // exist.
  std::unique_ptr<Source> source;

  // Kept apart from the fixture's construction so a test can lay out the tree before watching
  // begins.
  void start() {
    source = make_inotify(Handler{[this](Event e) { seen.add(std::move(e)); },
                                  [this](std::string e) { errors.add(std::move(e)); }});
    source->watch(dir.path);
  }
  bool wait_for(const Event& want) {
    return seen.wait_for([&](const std::vector<Event>& s) { return has(s, want); });
  }
};

TEST_F(InotifySource, WriteGivesCreateModifyAndCloseAfterWrite) {
  start();
  dir.write("a.md", "x");
  std::string a = dir.abs("a.md");
  // The close comes after the create and the write, so once it is seen the other two can be
  // checked without waiting.
  ASSERT_TRUE(wait_for(ev(Kind::Access, {a}, true)));
  auto s = seen.take();
  EXPECT_TRUE(has(s, ev(Kind::Create, {a})));
  EXPECT_TRUE(has(s, ev(Kind::Modify, {a})));

  fs::remove(a);
  EXPECT_TRUE(wait_for(ev(Kind::Remove, {a})));
}

TEST_F(InotifySource, RenameInsideTheTreeIsOneEvent) {
  fs::create_directories(dir.abs("sub"));
  dir.write("old.md", "x");
  start();
  fs::rename(dir.abs("old.md"), dir.abs("sub/new.md"));
  // The old path comes first and the new one second; equality covers the order and the rename flag
  // too.
  ASSERT_TRUE(wait_for(ev(Kind::Modify, {dir.abs("old.md"), dir.abs("sub/new.md")}, false, true)));
  // Neither half shows up on its own.
  dir.write("marker", "");
  // The marker is written after the rename, so by the time its close arrives a stray half of the
  // rename would have been reported as well.
  ASSERT_TRUE(wait_for(ev(Kind::Access, {dir.abs("marker")}, true)));
  for (auto& e : seen.take())
    EXPECT_TRUE(e.rename || e.paths == std::vector<std::string>{dir.abs("marker")}) << e.paths[0];
}

TEST_F(InotifySource, NewFolderIsWatchedAndWalked) {
  start();
  fs::create_directories(dir.abs("d/e"));
  dir.write("d/e/early.md", "made right after the folder");
  ASSERT_TRUE(wait_for(ev(Kind::Create, {dir.abs("d")})));
  // The file may be written before the new folder has a watch, in which case only walking the
  // folder can find it. That is why a create is expected here and not a close.
  ASSERT_TRUE(wait_for(ev(Kind::Create, {dir.abs("d/e/early.md")})));
  dir.write("d/e/late.md", "y");
  // A walk can't report a close, so this one proves that the nested folder has a live watch.
  EXPECT_TRUE(wait_for(ev(Kind::Access, {dir.abs("d/e/late.md")}, true)));
}

TEST_F(InotifySource, FolderMovedInsideKeepsWatchingUnderItsNewName) {
  fs::create_directories(dir.abs("a/b"));
  start();
  fs::rename(dir.abs("a"), dir.abs("z"));
  ASSERT_TRUE(wait_for(ev(Kind::Modify, {dir.abs("a"), dir.abs("z")}, false, true)));
  // An inotify watch follows the folder itself, not its name, so the nested folder's stored path
  // has to change from a/b to z/b along with its parent's.
  dir.write("z/b/n.md", "x");
  EXPECT_TRUE(wait_for(ev(Kind::Access, {dir.abs("z/b/n.md")}, true)));
}

TEST_F(InotifySource, FolderMovedInOrOutOfTheTree) {
  TempDir outside;
  fs::create_directories(outside.abs("in/deep"));
  outside.write("in/deep/x.md", "x");
  fs::create_directories(dir.abs("out"));
  start();

  // Only the arriving half of this move happens in a watched folder, so it has to come out as a
  // create rather than a rename.
  fs::rename(outside.abs("in"), dir.abs("in"));
  ASSERT_TRUE(wait_for(ev(Kind::Create, {dir.abs("in")})));
  // The kernel reports just the moved folder; files already inside it must be found by walking it.
  ASSERT_TRUE(wait_for(ev(Kind::Create, {dir.abs("in/deep/x.md")})));
  dir.write("in/deep/y.md", "y");
  ASSERT_TRUE(wait_for(ev(Kind::Access, {dir.abs("in/deep/y.md")}, true)));

  // Here only the leaving half is seen, and with no partner it becomes a remove.
  fs::rename(dir.abs("out"), outside.abs("out"));
  ASSERT_TRUE(wait_for(ev(Kind::Remove, {dir.abs("out")})));
  seen.take();
  // The moved folder would still report under its old watch, so this write shows whether that
  // watch was dropped.
  outside.write("out/after.md", "not ours");
  dir.write("marker", "");
  ASSERT_TRUE(wait_for(ev(Kind::Access, {dir.abs("marker")}, true)));
  for (auto& e : seen.take()) EXPECT_EQ(e.paths, std::vector<std::string>{dir.abs("marker")});
}

// The source rests between reads so that runs of the same event fold into one; neither a long
// run of writes to one file nor a burst of distinct events larger than one read may lose any.
TEST_F(InotifySource, RunsAndBurstsOfEventsArriveWhole) {
  start();
  const std::string log = dir.abs("log.md");
  {
    std::ofstream out(log, std::ios::binary);
    // Flushing after every number makes 500 separate writes instead of a few buffered ones.
    for (int i = 0; i < 500; ++i) out << i << '\n' << std::flush;
  }
  // The inner block has closed the stream by now, which is what produces this event.
  ASSERT_TRUE(wait_for(ev(Kind::Access, {log}, true)));
  EXPECT_TRUE(has(seen.take(), ev(Kind::Modify, {log})));

  constexpr int kFiles = 3000;  // three events each, several reads' worth
  for (int i = 0; i < kFiles; ++i) dir.write("burst-" + std::to_string(i) + ".md", "x");
  // Waiting on the number of closes keeps the check cheap while events pour in; which files they
  // belong to is checked below.
  ASSERT_TRUE(seen.wait_for([&](const std::vector<Event>& s) {
    return std::count_if(s.begin(), s.end(), [](const Event& e) { return e.close_write; }) >= kFiles;
  }));
  std::vector<Event> s = seen.take();
  for (int i = 0; i < kFiles; ++i) {
    const std::string p = dir.abs("burst-" + std::to_string(i) + ".md");
    EXPECT_TRUE(has(s, ev(Kind::Create, {p})) && has(s, ev(Kind::Access, {p}, true))) << p;
  }
  // An overflow reported as an error would also mean lost events.
  EXPECT_TRUE(errors.take().empty());
}

TEST_F(InotifySource, RootThatCannotBeWatched) {
  struct Case {
    const char* name;
    std::string root;
    std::string cause;
  };
  dir.write("file", "");
  // inotify itself accepts a plain file, so the source has to refuse the second case on its own
  // account.
  for (auto c : {Case{"missing", dir.abs("missing"), "No such file or directory (os error 2)"},
                 Case{"a file", dir.abs("file"), "Not a directory (os error 20)"}}) {
    // Empty callbacks will do, since the failure must come as an exception from watch().
    auto s = make_inotify(Handler{});
    try {
      s->watch(c.root);
      // Records the failure without leaving the loop, so the other case still runs.
      ADD_FAILURE() << c.name;
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.kind(), norv::error::Kind::Io) << c.name;
      EXPECT_EQ(e.message(), "io error at " + c.root + ": " + c.cause) << c.name;
    }
  }
}

}  // namespace
}  // namespace norv::platform::events
