// The vault's write lock: an advisory lock on .norv/locks/write.lock.
#include "core/vault/write_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/error.hpp"
#include "core/platform/fs.hpp"

namespace norv::vault {

namespace {
// Taking the lock again on the same thread would wait for ever on our own earlier lock.
thread_local bool held_here = false;
}  // namespace

bool WriteLock::held_by_this_thread() { return held_here; }

std::string WriteLock::path_for(const std::string& root) { return root + "/.norv/locks/write.lock"; }

namespace testing {
std::atomic<int> write_lock_wait_ms{kWriteLockWaitMs};
}  // namespace testing

namespace {

using Clock = std::chrono::steady_clock;

std::string holder_text(int64_t pid) {
  return pid > 0 ? "process " + std::to_string(pid) : std::string("another process");
}

// A blocking take of the lock on a thread of its own, so the writer can stop waiting. The
// system queues the request as it queues any other writer's; a wait that is given up leaves the
// descriptor to that thread, which lets the lock go the moment it gets it.
struct Taker {
  std::mutex m;
  std::condition_variable cv;
  int fd = -1;
  bool done = false, abandoned = false;
  int err = 0;
};

// Waits for the lock on `fd` while its holder makes progress; 0 once taken (the descriptor still
// the caller's), else the errno of a failed take (closed). A holder that keeps it the whole wait
// (stopped, suspended in a terminal, held in a debugger) is named and the wait given up, the
// descriptor handed to the taker: a writer holds the lock only around one compare and replace,
// so a wait of seconds is no longer a queue. A terminal is told once that the command waits.
int wait_for(int fd) {
  auto t = std::make_shared<Taker>();
  t->fd = fd;
  try {
    std::thread([t] {
      int e = 0;
      while (::flock(t->fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        e = errno;
        break;
      }
      std::lock_guard<std::mutex> l(t->m);
      if (t->abandoned) {
        ::close(t->fd);
        return;
      }
      t->done = true;
      t->err = e;
      t->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the wait is the system's own, unbounded, as before.
    while (::flock(fd, LOCK_EX) != 0)
      if (errno != EINTR) return errno;
    return 0;
  }
  int64_t holder = platform::fs::lock_holder(fd);
  const auto start = Clock::now();
  auto since = start;
  bool told = false;
  std::unique_lock<std::mutex> l(t->m);
  for (;;) {
    if (t->cv.wait_for(l, std::chrono::milliseconds(200), [&] { return t->done; })) return t->err;
    const auto now = Clock::now();
    // A read of the lock table that finds no holder (it changed while it was read) tells nothing.
    if (const int64_t h = platform::fs::lock_holder(fd); h > 0 && h != holder) {
      if (holder > 0) since = now;  // another writer has it now: the queue moves
      holder = h;
    }
    if (!told && now - start >= std::chrono::seconds(1) && ::isatty(STDERR_FILENO)) {
      told = true;
      std::string line = "norv: waiting for the vault's write lock, held by " + holder_text(holder) + "\u2026\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
    if (now - since >= std::chrono::milliseconds(testing::write_lock_wait_ms.load())) {
      t->abandoned = true;
      throw Error::other("", "the vault is being written by " + holder_text(holder) + " (stopped?); try again");
    }
  }
}

}  // namespace

WriteLock::WriteLock(const std::string& root) {
  if (held_here) throw Error::other("", "internal error: the vault write lock is already held by this thread");
  const std::string dir = root + "/.norv/locks";
  const std::string file = path_for(root);
  auto refuse = [&](int err) {
    return Error::io(file, "cannot take the vault's write lock: " + std::error_code(err, std::generic_category()).message());
  };
  int fd = platform::fs::open_lock_file(file);
  if (fd == -ENOENT) {  // the locks/ folder is made on first use
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) throw refuse(errno);
    fd = platform::fs::open_lock_file(file);
  }
  if (fd < 0) throw refuse(-fd);
  int e = platform::fs::try_lock_exclusive(fd);
  if (e == EWOULDBLOCK) e = wait_for(fd);  // throws when the holder never lets go
  if (e != 0) {
    ::close(fd);
    throw refuse(e);
  }
  fd_ = fd;
  held_here = true;
}

WriteLock::~WriteLock() {
  platform::fs::unlock(fd_);
  held_here = false;
}

}  // namespace norv::vault
