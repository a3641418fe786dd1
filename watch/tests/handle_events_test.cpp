// The per-batch logic of the watcher over a fake vault on a real temporary folder: which paths
// are skipped, the echo test, and the order of the reported events.
#include <gtest/gtest.h>

#include "watch/tests/fake_vault.hpp"
#include "watch/watcher.hpp"

namespace norv::watch {
namespace {

using platform::events::Event;
using platform::events::Kind;
using testing::FakeVault;
using testing::TempDir;
namespace fs = std::filesystem;

Event ev(Kind kind, std::vector<std::string> paths, bool close_write = false) {
  Event e;
  e.kind = kind;
  e.close_write = close_write;
  e.paths = std::move(paths);
  return e;
}

class HandleEvents : public ::testing::Test {
 protected:
  TempDir dir;
  FakeVault vault{dir.path};
  std::vector<WatchEvent> handle(std::vector<Event> events) { return handle_events(vault, events); }
};

TEST_F(HandleEvents, SkippedPathsGiveNothingAndTouchNothing) {
  dir.write("a.md", "x");
  fs::create_directories(dir.abs(".norv"));
  dir.write(".norv/cache.sqlite3", "db");
  dir.write("a.md.norv-tmp-123", "tmp");
  struct Case {
    const char* name;
    Event event;
  };
  Case cases[] = {
      {"plain access", ev(Kind::Access, {dir.abs("a.md")})},
      {"temporary file", ev(Kind::Create, {dir.abs("a.md.norv-tmp-123")})},
      {"ignored index file", ev(Kind::Modify, {dir.abs(".norv/cache.sqlite3")})},
      {"outside the root", ev(Kind::Modify, {"/elsewhere/a.md"})},
      {"the root itself", ev(Kind::Modify, {dir.path})},
      {"above the root", ev(Kind::Modify, {dir.path + "/../x.md"})},
      {"no paths", ev(Kind::Modify, {})},
  };
  for (auto& c : cases) {
    EXPECT_TRUE(handle({c.event}).empty()) << c.name;
    EXPECT_TRUE(vault.take_calls().empty()) << c.name;
  }
}

TEST_F(HandleEvents, ChangedCreatedAndRemovedFiles) {
  dir.write("a.md", "one");
  vault.index("a.md");
  dir.write("a.md", "two");
  dir.write("b.md", "new");
  EXPECT_EQ(handle({ev(Kind::Access, {dir.abs("a.md")}, true), ev(Kind::Create, {dir.abs("b.md")})}),
            (std::vector<WatchEvent>{{"a.md", false}, {"b.md", false}}));
  EXPECT_EQ(vault.take_calls(), (std::vector<std::string>{"echo a.md", "reindex a.md", "echo b.md", "reindex b.md"}));

  fs::remove(dir.abs("a.md"));
  vault.record_echo("a.md", write::hash_bytes("two"));
  EXPECT_EQ(handle({ev(Kind::Remove, {dir.abs("a.md")})}), (std::vector<WatchEvent>{{"a.md", true}}));
  EXPECT_EQ(vault.take_calls(), (std::vector<std::string>{"forget a.md", "reindex a.md"}));
  EXPECT_FALSE(vault.has_echo("a.md"));
}

TEST_F(HandleEvents, RenameReportsOldRemovedAndNewReindexed) {
  dir.write("old.md", "x");
  vault.index("old.md");
  fs::rename(dir.abs("old.md"), dir.abs("new.md"));
  Event e = ev(Kind::Modify, {dir.abs("old.md"), dir.abs("new.md")});
  e.rename = true;
  EXPECT_EQ(handle({e}), (std::vector<WatchEvent>{{"old.md", true}, {"new.md", false}}));
}

TEST_F(HandleEvents, FolderReportsItsContentsNotItself) {
  fs::create_directories(dir.abs("d/e"));
  dir.write("d/one.md", "1");
  dir.write("d/e/two.md", "2");
  EXPECT_EQ(handle({ev(Kind::Create, {dir.abs("d")})}),
            (std::vector<WatchEvent>{{"d/e/two.md", false}, {"d/one.md", false}, {"d", false}, {"d/e", false}}));
  EXPECT_EQ(vault.take_calls(), (std::vector<std::string>{"reindex d"}));  // no hash, no echo test

  fs::remove_all(dir.abs("d/e"));
  EXPECT_EQ(handle({ev(Kind::Modify, {dir.abs("d")})}),
            (std::vector<WatchEvent>{{"d/e/two.md", true}, {"d/e", true}}));
}

TEST_F(HandleEvents, FileReportLeavesOutItsOwnPath) {
  // A folder the re-index adds beside the file comes after the file's own event, once.
  fs::create_directories(dir.abs("d"));
  dir.write("d/n.md", "x");
  EXPECT_EQ(handle({ev(Kind::Create, {dir.abs("d/n.md")})}), (std::vector<WatchEvent>{{"d/n.md", false}}));
  // Unchanged on the second look: still reported, as the settled change it is.
  EXPECT_EQ(handle({ev(Kind::Modify, {dir.abs("d/n.md")})}), (std::vector<WatchEvent>{{"d/n.md", false}}));
}

TEST_F(HandleEvents, OwnWriteIsAnEchoOnce) {
  vault.own_write("n.md", "mine");
  auto write_seen = ev(Kind::Modify, {dir.abs("n.md")});
  EXPECT_TRUE(handle({write_seen}).empty());
  EXPECT_EQ(vault.take_calls(), (std::vector<std::string>{"echo n.md"}));
  EXPECT_FALSE(vault.has_echo("n.md"));  // consumed
  // The same bytes seen again are not the vault's write any more.
  EXPECT_EQ(handle({write_seen}), (std::vector<WatchEvent>{{"n.md", false}}));
}

TEST_F(HandleEvents, OutsideEditDropsTheEchoSoRestoredBytesAreSeen) {
  vault.own_write("n.md", "mine");
  dir.write("n.md", "theirs");
  EXPECT_EQ(handle({ev(Kind::Modify, {dir.abs("n.md")})}), (std::vector<WatchEvent>{{"n.md", false}}));
  EXPECT_FALSE(vault.has_echo("n.md"));
  dir.write("n.md", "mine");  // another program restores the bytes the vault wrote
  EXPECT_EQ(handle({ev(Kind::Modify, {dir.abs("n.md")})}), (std::vector<WatchEvent>{{"n.md", false}}));
}

TEST_F(HandleEvents, FailuresOfOnePathLeaveTheOthers) {
  dir.write("a.md", "a");
  dir.write("b.md", "b");
  vault.fail_reindex("a.md");
  EXPECT_EQ(handle({ev(Kind::Modify, {dir.abs("a.md")}), ev(Kind::Modify, {dir.abs("b.md")})}),
            (std::vector<WatchEvent>{{"b.md", false}}));

  // A file that cannot be hashed is not taken for an echo, even with a pair recorded.
  vault.record_echo("b.md", write::hash_bytes("b"));
  vault.fail_hash(true);
  vault.take_calls();
  EXPECT_EQ(handle({ev(Kind::Modify, {dir.abs("b.md")})}), (std::vector<WatchEvent>{{"b.md", false}}));
  EXPECT_EQ(vault.take_calls(), (std::vector<std::string>{"reindex b.md"}));
}

}  // namespace
}  // namespace norv::watch
