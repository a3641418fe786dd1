// The lock that norv processes sharing one index take around each write transaction. SQLite's
// own write lock only lets a waiter poll until its busy time-out, so a long rebuild in one
// process made the writes of the others fail; an exclusive flock on a companion file queues them
// instead, and is released by the kernel when a process dies. Other programs that write the
// database do not take it; for them the busy time-out still applies.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace norv::index {

// How long a waiter bears a holder of the lock that is stopped (suspended in a terminal, held in
// a debugger), as long as the vault's write lock waits for its holder.
constexpr int kProcessLockWaitMs = 5000;

class ProcessLock {
 public:
  // The lock file for the database at `db_path`: in the machine-local locks/ folder beside it.
  static std::string file_for(const std::string& db_path);

  explicit ProcessLock(std::string file) : file_(std::move(file)) {}
  // Whether `e` is the error of a wait given up on a stopped holder.
  static bool stopped_holder(const Error& e);
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  // Blocks until no other process holds the lock; a holder that stays stopped for
  // kProcessLockWaitMs ends the wait with an Error::Index naming it (stopped_holder). When the lock file cannot be
  // made (a read-only folder) it takes nothing: SQLite's busy time-out is then the only wait.
  void lock();
  // lock, where a stopped holder means going on without the lock (false) instead of an error:
  // for a close, which must not fail.
  bool lock_unless_stopped();
  void unlock();
  // The process the last wait gave up on; 0 when none.
  int64_t stopped_holder_pid() const { return stopped_pid_; }

  struct Held {
    ProcessLock* l;
    explicit Held(ProcessLock& p) : l(&p) { l->lock(); }
    // Held unless its holder is stopped (see lock_unless_stopped).
    struct UnlessStopped {};
    Held(ProcessLock& p, UnlessStopped) : l(&p) { l->lock_unless_stopped(); }
    ~Held() { l->unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
  };

 private:
  bool take(bool bounded);
  std::string file_;
  int fd_ = -1;
  int64_t stopped_pid_ = 0;
  bool held_ = false;
};

}  // namespace norv::index
