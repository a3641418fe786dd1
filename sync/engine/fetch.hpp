// Blob transfers by signed URL on worker threads, so the engine's thread keeps reading its link
// meanwhile. One limit for the whole process bounds the transfers that run at once across every
// engine's pool; results come back only when the engine takes them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/seal.hpp"
#include "proto/blobhost.hpp"
#include "proto/cas.hpp"
#include "sync/error.hpp"

namespace norv::sync::engine::fetch {

using proto::cas::Cid;

struct Job {
  enum class Kind { Get, Put };
  Kind kind = Kind::Get;
  Cid cid;
  std::string url;
  crypto::Bytes bytes;  // the sealed blob of a Put
  // A Put of content under 1 MiB goes over the link when the URL upload fails.
  bool socket_fallback = false;
};

struct Done {
  Job::Kind kind = Job::Kind::Get;
  Cid cid;
  crypto::Bytes bytes;  // downloaded (Get) or handed back (Put)
  bool socket_fallback = false;
  std::optional<error::Error> error;
};

// Sets the process-wide number of transfers that may run at once (at least 1; 4 before any
// call). Running transfers keep their slots; a lower limit takes effect as they end.
void set_limit(uint64_t n);
uint64_t limit();
uint64_t active();

// One slot of the process-wide limit, held for one transfer.
class Permit {
 public:
  Permit();
  ~Permit();
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
};

class FetchPool {
 public:
  // Starts max(workers, 1) threads named "norv-fetch-<n>".
  FetchPool(std::shared_ptr<proto::blobhost::UrlFetch> client, size_t workers);
  // Stops the workers: queued jobs are dropped, running transfers finish first, and no result
  // not yet taken survives.
  ~FetchPool();
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  void submit(Job job);
  // The next finished transfer, without waiting.
  std::optional<Done> try_take();
  // Jobs submitted and not yet taken back.
  uint64_t outstanding() const { return outstanding_; }
  size_t workers() const { return threads_.size(); }

 private:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool closed = false;
    std::mutex results_m;
    std::deque<Done> results;
    size_t live = 0;
    std::atomic<bool> stop{false};
  };
  static void work(std::shared_ptr<Shared> shared, std::shared_ptr<proto::blobhost::UrlFetch> client, size_t n);
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  uint64_t outstanding_ = 0;
};

// Test seam: run by a pool being dropped once its queue is closed, before it waits for the
// running transfers, so a test can end a transfer only after the drop has begun.
namespace testing {
extern std::function<void()> on_drop;
}

}  // namespace norv::sync::engine::fetch
