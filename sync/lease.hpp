// The runner lease (`.norv/sync/runner.json`, beaten every 2 seconds by its holder) that keeps
// one sync runner per vault, and the stop request (`.norv/sync/stop`). Taking the lease and
// every beat read, test and write under an exclusive lock on `.norv/sync/runner.lock`, so two
// processes never both win and a holder that was taken over never writes over its successor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/json/value.hpp"

namespace norv::sync::state {

std::string runner_path(const std::string& root);
std::string runner_lock_path(const std::string& root);
std::string stop_path(const std::string& root);

// Milliseconds since the epoch from the program clock; 0 before the epoch.
int64_t lease_now_ms();

// The existence probe of the liveness rule: returns 0 or an errno as kill(pid, 0) would.
using AliveProbe = int (*)(uint32_t pid);
void set_alive_probe(AliveProbe probe);  // nullptr restores kill(pid, 0)

struct Lease {
  uint32_t pid = 0;
  json::Uuid device_id{};
  std::string started_at;
  int64_t heartbeat_ms = 0;
  bool connected = false;

  static std::optional<Lease> read(const std::string& root);
  void write(const std::string& root) const;
  static Lease acquire(const std::string& root, const json::Uuid& device_id);
  static void release(const std::string& root);

  int64_t age_ms(int64_t now) const;
  // Fresh (at most 30000 ms old) and its process exists: not a process that started after the
  // last beat, which took the pid of a holder that is gone.
  bool live(int64_t now) const;
  bool operator==(const Lease&) const = default;
};

std::string to_json(const Lease& l);

struct LeaseShared {
  std::string root;
  std::string started_at;
  json::Uuid device_id{};
  std::mutex lock;
  std::atomic<bool> connected{false};
  // Another process took the lease over; this one must stop writing it.
  std::atomic<bool> lost{false};
};

class LeaseLink {
 public:
  explicit LeaseLink(std::shared_ptr<LeaseShared> s) : shared_(std::move(s)) {}
  // Writes a heartbeat while the file still names this holder (or is gone); LeaseHeld, and the
  // lease marked lost, when another holder's lease stands there.
  void beat() const;
  void set_connected(bool connected) const;
  bool lost() const { return shared_->lost.load(); }

 private:
  std::shared_ptr<LeaseShared> shared_;
};

class LeaseKeeper {
 public:
  static std::unique_ptr<LeaseKeeper> acquire(const std::string& root, const json::Uuid& device_id);
  ~LeaseKeeper();
  LeaseKeeper(const LeaseKeeper&) = delete;
  LeaseKeeper& operator=(const LeaseKeeper&) = delete;

  LeaseLink link() const { return LeaseLink(shared_); }
  bool lost() const { return shared_->lost.load(); }

 private:
  LeaseKeeper() = default;
  std::shared_ptr<LeaseShared> shared_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

void request_stop(const std::string& root);
void clear_stop(const std::string& root);
bool stop_requested(const std::string& root);

// When a runner began to start: its process's start, else the clock the file system stamps
// files with, so that a stop request written after that moment never reads as older however
// close the two come.
struct StartMark {
  int64_t sec = 0;
  int64_t nsec = 0;
};
StartMark start_mark();
// Removes a stop request written before `mark`; one written at or after it stays, so that the
// starting runner ends at once. Failures are ignored, as clear_stop's are.
void clear_stop_before(const std::string& root, StartMark mark);

}  // namespace norv::sync::state
