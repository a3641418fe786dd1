// The lock that norv processes sharing one index take around each write transaction. SQLite's
// own write lock only lets a waiter poll until its busy time-out, so a long rebuild in one
// process made the writes of the others fail; an exclusive flock on a companion file queues them
// instead, and is released by the kernel when a process dies. Other programs that write the
// database do not take it; for them the busy time-out still applies.
#pragma once

#include <string>

namespace norv::index {

class ProcessLock {
 public:
  // The lock file for the database at `db_path`: in the machine-local locks/ folder beside it.
  static std::string file_for(const std::string& db_path);

  explicit ProcessLock(std::string file) : file_(std::move(file)) {}
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  // Blocks until no other process holds the lock. When the lock file cannot be made (a
  // read-only folder) it takes nothing: SQLite's busy time-out is then the only wait.
  void lock();
  void unlock();

  struct Held {
    ProcessLock* l;
    explicit Held(ProcessLock& p) : l(&p) { l->lock(); }
    ~Held() { l->unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
  };

 private:
  std::string file_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace norv::index
