// The vault's write lock within one process: threads sharing a handle exclude each other, and a
// thread that already holds the lock is refused instead of waiting on itself.
#include "core/vault/write_lock.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "tests/support/temp_vault.hpp"

namespace fs = std::filesystem;

namespace {

// A vault with no `.norv/` folder yet.
struct TempVault : norv::test_support::TempVault {
  TempVault() : norv::test_support::TempVault(norv::test_support::TempDirOptions{.prefix = "norv-write-lock"}) {}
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

// Threads sharing a handle that read, change and write one file without an expected hash: each
// change is made on what the one before left, so all of them stay.
TEST(WriteLock, EditsOfOneFileFromManyThreadsAllStay) {
  TempVault t;
  std::ofstream(t.dir / "n.md", std::ios::binary) << "";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int e = 0; e < 10; ++e)
        t.v->edit_text("n.md", [&](const std::string& s) { return s + std::to_string(i * 10 + e) + "\n"; }, std::nullopt);
    });
  for (auto& th : threads) th.join();
  std::ifstream f(t.dir / "n.md", std::ios::binary);
  std::vector<bool> seen(80, false);
  for (std::string line; std::getline(f, line);) seen[std::stoul(line)] = true;
  for (int n = 0; n < 80; ++n) EXPECT_TRUE(seen[n]) << n << " lost";
}

// What one edit does: the expected hash is compared with the file as it is under the lock, a
// missing file is created (or refused when it must exist), and no change means no write.
TEST(WriteLock, EditComparesCreatesAndSkips) {
  using Opt = std::optional<std::string>;
  TempVault t;
  auto read = [&](const char* rel) {
    std::ifstream f(t.dir / rel, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  auto kind_of = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const norv::Error& e) {
      return e.kind();
    }
    return norv::error::Kind::Other;
  };
  std::ofstream(t.dir / "a.md", std::ios::binary) << "one\n";
  const std::string h = norv::write::hash_bytes("one\n");

  EXPECT_EQ(kind_of([&] { t.v->edit_text("a.md", [](const std::string& s) { return s + "x"; }, "0000"); }),
            norv::error::Kind::Changed);
  EXPECT_EQ(read("a.md"), "one\n");
  EXPECT_EQ(t.v->edit_text("a.md", [](const std::string& s) { return s; }, h), h);  // unchanged: no write
  EXPECT_EQ(t.v->edit_text("a.md", [](const std::string& s) { return s + "two\n"; }, h),
            norv::write::hash_bytes("one\ntwo\n"));
  EXPECT_EQ(read("a.md"), "one\ntwo\n");

  EXPECT_EQ(kind_of([&] { t.v->edit_text("gone.md", [](const std::string& s) { return s; }, std::nullopt); }),
            norv::error::Kind::NoSuchFile);
  EXPECT_EQ(t.v->edit("gone.md", [](const Opt&) -> Opt { return std::nullopt; }, std::nullopt), "");
  EXPECT_FALSE(fs::exists(t.dir / "gone.md"));
  EXPECT_EQ(t.v->edit("new.md", [](const Opt& cur) -> Opt { return cur ? "seen\n" : "made\n"; }, std::string()),
            norv::write::hash_bytes("made\n"));
  EXPECT_EQ(read("new.md"), "made\n");
}

// A holder that keeps the lock the whole wait is named and the wait given up; one that lets go
// within it is waited for.
TEST(WriteLock, AHolderThatNeverLetsGoIsNamedAfterTheWait) {
  TempVault t;
  const std::string file = norv::vault::WriteLock::path_for(t.v->root());
  fs::create_directories(fs::path(file).parent_path());
  const int saved = norv::vault::testing::write_lock_wait_ms.exchange(300);
  int held[2], go[2];  // the child says it holds the lock; the parent tells it to let go
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    char c = 'x';
    (void)!::write(held[1], &c, 1);
    (void)!::read(go[0], &c, 1);  // released when the parent writes, or at its end
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  try {
    norv::vault::WriteLock lock(t.v->root());
    ADD_FAILURE() << "the lock was taken while another process held it";
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), "the vault is being written by process " + std::to_string(child) + " (stopped?); try again");
  }
  EXPECT_THROW(t.v->write("n.md", "x", std::nullopt), norv::Error);
  EXPECT_FALSE(fs::exists(t.dir / "n.md"));
  // Let go within the wait: taken.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)!::write(go[1], "g", 1);
  });
  { norv::vault::WriteLock lock(t.v->root()); }
  release.join();
  ::waitpid(child, nullptr, 0);
  for (int fd : {held[0], held[1], go[0], go[1]}) ::close(fd);
  norv::vault::testing::write_lock_wait_ms.store(saved);
}
