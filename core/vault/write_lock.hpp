// The vault's write lock: every norv process, and every thread in one, takes it around the
// compare and the replace of a guarded write, so two writers that expect the same hash never
// both succeed. It is held only that long (never across a re-index), and one thread never takes
// it twice: a nested attempt is refused at once instead of waiting on itself. Programs other
// than norv do not take it; their edits are still caught by the expected hash.
#pragma once

#include <atomic>
#include <string>

namespace norv::vault {

// How long a writer waits for a holder of the lock that does not let it go (as long as the
// index waits for a busy database).
constexpr int kWriteLockWaitMs = 5000;
namespace testing {
// The wait above; tests shorten it.
extern std::atomic<int> write_lock_wait_ms;
}  // namespace testing

class WriteLock {
 public:
  // Waits for the lock of the vault at `root` (the lock file under .norv/locks/ is made when
  // missing). Error::Io naming the lock file when it cannot be made or locked; Error::Other when
  // this thread already holds a write lock, or when one holder kept the lock for the whole wait
  // (kWriteLockWaitMs), naming that process.
  explicit WriteLock(const std::string& root);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  // The lock file's absolute path.
  static std::string path_for(const std::string& root);
  // Whether this thread holds a write lock now.
  static bool held_by_this_thread();

 private:
  int fd_ = -1;
};

}  // namespace norv::vault
