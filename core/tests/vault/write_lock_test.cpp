// The vault's write lock within one process: threads sharing a handle exclude each other, and a
// thread that already holds the lock is refused instead of waiting on itself.
#include "core/vault/write_lock.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/vault/vault.hpp"
#include "core/write.hpp"

namespace fs = std::filesystem;

namespace {

struct TempVault {
  fs::path dir;
  std::shared_ptr<norv::Vault> v;
  TempVault() {
    char tmpl[] = "/tmp/norv-write-lock-XXXXXX";
    dir = ::mkdtemp(tmpl);
    v = norv::Vault::open_with(dir.string());
  }
  ~TempVault() {
    v.reset();
    fs::remove_all(dir);
  }
};

}  // namespace

TEST(WriteLock, ThreadsExpectingTheSameHashHaveOneWinner) {
  TempVault t;
  const std::string start = "start\n";
  for (int round = 0; round < 5; ++round) {
    std::ofstream(t.dir / "n.md", std::ios::binary) << start;
    std::atomic<int> wins{0}, changed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        try {
          t.v->write("n.md", "thread " + std::to_string(i) + "\n", norv::write::hash_bytes(start));
          ++wins;
        } catch (const norv::Error& e) {
          if (e.kind() == norv::error::Kind::Changed) ++changed;
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wins.load(), 1) << "round " << round;
    EXPECT_EQ(changed.load(), 7) << "round " << round;
  }
}

TEST(WriteLock, NestedTakeIsRefusedNotAWait) {
  TempVault t;
  norv::vault::WriteLock outer(t.v->root());
  EXPECT_THROW(norv::vault::WriteLock inner(t.v->root()), norv::Error);
  // A write on this thread while the lock is held is refused the same way.
  EXPECT_THROW(t.v->write("n.md", "x", std::nullopt), norv::Error);
  EXPECT_FALSE(fs::exists(t.dir / "n.md"));
}

TEST(WriteLock, ReleasedLockCanBeTakenAgain) {
  TempVault t;
  { norv::vault::WriteLock first(t.v->root()); }
  norv::vault::WriteLock second(t.v->root());
  EXPECT_TRUE(fs::exists(norv::vault::WriteLock::path_for(t.v->root())));
}
