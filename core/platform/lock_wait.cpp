// A bounded wait for a whole-file lock, through a thread that takes it blocking (see lock_wait.hpp).
#include "core/platform/lock_wait.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/platform/fs.hpp"

namespace norv::platform::fs {

namespace {

using Clock = std::chrono::steady_clock;

// A blocking take of the lock on a thread of its own, so the waiter can stop waiting. The
// system queues the request as it queues any other; a wait given up leaves the descriptor to
// that thread.
struct Taker {
  std::mutex m;
  std::condition_variable cv;
  int fd = -1;
  bool done = false, abandoned = false;
  int err = 0;
};

}  // namespace

bool process_stopped(int64_t pid) {
  if (pid <= 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // "pid (name) S ...": the name may hold anything, so the state follows the last ')'.
  const char* close = std::strrchr(buf, ')');
  return close && close[1] == ' ' && (close[2] == 'T' || close[2] == 't');
}

LockWait wait_lock(int fd, int patience_ms, Patience how, const std::function<void(int64_t)>& waiting) {
  LockWait out;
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
    // No thread to be had: the wait is the system's own, unbounded.
    while (::flock(fd, LOCK_EX) != 0)
      if (errno != EINTR) {
        out.err = errno;
        return out;
      }
    return out;
  }
  out.holder = lock_holder(fd);
  const auto start = Clock::now();
  auto since = start;
  bool told = false;
  std::unique_lock<std::mutex> l(t->m);
  for (;;) {
    if (t->cv.wait_for(l, std::chrono::milliseconds(200), [&] { return t->done; })) {
      out.err = t->err;
      return out;
    }
    const auto now = Clock::now();
    // A read of the lock table that finds no holder (it changed while it was read) tells nothing.
    if (const int64_t h = lock_holder(fd); h > 0 && h != out.holder) {
      if (out.holder > 0) since = now;  // another has it now: the queue moves
      out.holder = h;
    }
    if (how == Patience::Stopped && !process_stopped(out.holder)) since = now;
    if (!told && now - start >= std::chrono::seconds(1)) {
      told = true;
      if (waiting) waiting(out.holder);
    }
    if (now - since >= std::chrono::milliseconds(patience_ms)) {
      t->abandoned = true;
      out.gave_up = true;
      return out;
    }
  }
}

}  // namespace norv::platform::fs
