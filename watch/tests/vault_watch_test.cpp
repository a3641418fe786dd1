// The watcher over a real vault: outside edits, creates, renames and deletes reach the index,
// and the vault's own writes (single and batched) are echoes that are not reported again, while
// an outside write restoring the same bytes later is indexed like any other change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/vault/batch.hpp"
#include "core/reindex/path.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "watch/tests/fake_vault.hpp"
#include "watch/tests/wait.hpp"
#include "watch/vault_adapter.hpp"
#include "watch/watcher.hpp"

namespace norv::watch {
namespace {

using testing::Collector;
using testing::TempDir;
namespace fs = std::filesystem;

bool mentions(const std::vector<WatchEvent>& seen, const std::string& path) {
  return std::any_of(seen.begin(), seen.end(), [&](const WatchEvent& e) { return e.path == path; });
}

class VaultWatchTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<Vault> vault;
  Collector<WatchEvent> seen;
  std::optional<Watcher> watcher;

  void SetUp() override {
    fs::create_directories(dir.abs("notes"));
    dir.write("notes/a.md", "# A\n\nfirst words\n");
    vault = Vault::open_with(dir.path);
    vault->reindex_tree("");
    auto r = watch(std::make_shared<VaultAdapter>(vault), std::chrono::milliseconds(50),
                   [this](std::vector<WatchEvent> events) {
                     for (auto& e : events) seen.add(std::move(e));
                   });
    ASSERT_TRUE(std::holds_alternative<Watcher>(r)) << std::get<std::string>(r);
    watcher.emplace(std::move(std::get<Watcher>(r)));
  }
  void TearDown() override {
    if (watcher) Watcher::close(std::move(*watcher));
  }

  std::optional<std::string> indexed_hash(const std::string& path) {
    auto m = vault->index().note_meta(path);
    if (!m) return std::nullopt;
    return m->hash;
  }
  // Waits (bounded) until the index holds the file's current bytes, or no row when it is gone.
  bool index_follows(const std::string& path) {
    return testing::eventually([&] {
      std::optional<std::string> want;
      if (fs::exists(dir.abs(path))) want = write::hash_file(dir.abs(path));
      return indexed_hash(path) == want;
    });
  }
  bool wait_reported(const std::string& path) {
    return seen.wait_for([&](const std::vector<WatchEvent>& s) { return mentions(s, path); });
  }
};

TEST_F(VaultWatchTest, OutsideChangesReachTheIndex) {
  dir.write("notes/a.md", "# A\n\nedited elsewhere\n");
  EXPECT_TRUE(index_follows("notes/a.md")) << "edit";

  dir.write("notes/b.md", "# B\n");
  EXPECT_TRUE(index_follows("notes/b.md")) << "create";
  ASSERT_TRUE(indexed_hash("notes/b.md"));

  fs::rename(dir.abs("notes/b.md"), dir.abs("notes/c.md"));
  EXPECT_TRUE(index_follows("notes/b.md")) << "rename, old name gone";
  EXPECT_TRUE(index_follows("notes/c.md")) << "rename, new name indexed";
  ASSERT_TRUE(indexed_hash("notes/c.md"));

  fs::remove(dir.abs("notes/a.md"));
  EXPECT_TRUE(index_follows("notes/a.md")) << "delete";
  EXPECT_FALSE(indexed_hash("notes/a.md"));
}

TEST_F(VaultWatchTest, OwnWritesAreEchoesUntilAnOutsideWriteRestoresTheBytes) {
  const std::string mine = "# A\n\nwritten by the vault\n";
  std::string h = vault->write("notes/a.md", mine, std::nullopt);
  vault::Batch b;
  std::string hb = vault->write_in(b, "notes/batched.md", "# batched\n");
  vault->commit(std::move(b));
  dir.write("marker.md", "later");  // settles after the own writes
  ASSERT_TRUE(wait_reported("marker.md"));
  auto first = seen.take();
  EXPECT_FALSE(mentions(first, "notes/a.md")) << "single write re-reported";
  EXPECT_FALSE(mentions(first, "notes/batched.md")) << "batched write re-reported";
  EXPECT_FALSE(vault->is_own_echo("notes/a.md", h)) << "the echo is consumed";
  EXPECT_FALSE(vault->is_own_echo("notes/batched.md", hb)) << "the batch echo is consumed";
  EXPECT_EQ(indexed_hash("notes/a.md"), h);
  EXPECT_EQ(indexed_hash("notes/batched.md"), hb);

  // Another program writes different bytes; the index follows them.
  dir.write("notes/a.md", "# A\n\nsomeone else\n");
  ASSERT_TRUE(index_follows("notes/a.md"));
  // ... and then restores exactly the bytes the vault wrote: that is a change too. The restored
  // file carries a distinct modification time, so the index shows whether it was looked at.
  const std::string tmp = dir.abs("notes/.a.md.norv-tmp-outside");
  dir.write("notes/.a.md.norv-tmp-outside", mine);
  struct timespec t[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.c_str(), t, 0), 0);
  fs::rename(tmp, dir.abs("notes/a.md"));
  EXPECT_TRUE(testing::eventually([&] {
    auto m = vault->index().note_meta("notes/a.md");
    return m && m->mtime_ms == int64_t(t[1].tv_sec) * 1000;
  })) << "the restored bytes were skipped as an echo";
  EXPECT_EQ(indexed_hash("notes/a.md"), h);
}

// A note whose name on disk is in NFD (as one copied from a Mac) is indexed and reported under
// its NFC vault path; with the exact NFC name beside it, that file is the one the path names,
// so the other name's removal removes nothing.
TEST_F(VaultWatchTest, NamesInNfdOnDiskAreSeenByTheirVaultPath) {
  const std::string nfc = "notes/Caf\xc3\xa9.md", nfd = "notes/Cafe\xcc\x81.md";
  auto holds = [&](const std::string& bytes) {
    return testing::eventually([&] { return indexed_hash(nfc) == write::hash_bytes(bytes); });
  };
  dir.write(nfd, "from a mac\n");
  EXPECT_TRUE(holds("from a mac\n")) << "create";
  EXPECT_TRUE(wait_reported(nfc));
  dir.write(nfd, "edited\n");
  EXPECT_TRUE(holds("edited\n")) << "edit";

  dir.write(nfc, "the exact name\n");
  EXPECT_TRUE(holds("the exact name\n")) << "the exact name beside it";
  seen.take();
  fs::remove(dir.abs(nfd));
  dir.write("marker.md", "later");  // settles after the removal
  ASSERT_TRUE(wait_reported("marker.md"));
  for (const auto& e : seen.take()) EXPECT_FALSE(e.path == nfc && e.removed) << "reported removed";
  EXPECT_EQ(indexed_hash(nfc), write::hash_bytes("the exact name\n"));

  fs::remove(dir.abs(nfc));
  EXPECT_TRUE(testing::eventually([&] { return !indexed_hash(nfc); })) << "delete";
}

}  // namespace
}  // namespace norv::watch
