// One queue of runs; workers and the caller pull indices from the front run with an atomic
// counter, so a run of many small files spreads across every core without per-item locking.
#include "core/pool.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace norv::pool {

namespace {

// Spreads the indices of one call over a fixed set of threads and the calling thread. The caller
// queues a shared run, works on it too, then waits until every index is counted as finished and
// rethrows the first recorded exception. Workers sleep until the queue holds a run with indices
// left, or until shutdown.
struct Run {
  size_t n = 0;
  const std::function<void(size_t)>* body = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;  // guards finished, error
  std::condition_variable all_done;
  size_t finished = 0;
  std::exception_ptr error;

  // Pulls indices until none are left; true when it took part.
  void work() {
    for (;;) {
      // Each thread overshoots once when nothing is left: with n = 3 and two threads taking part,
      // the counter ends at 5.
      size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      std::exception_ptr err;
      // After a failure the remaining indices are still claimed and counted, only their bodies are
      // skipped; otherwise finished would never reach n and the caller would wait forever.
      if (!failed.load(std::memory_order_relaxed)) {
        try {
          (*body)(i);
        } catch (...) {
          err = std::current_exception();
          failed.store(true, std::memory_order_relaxed);
        }
      }
      std::lock_guard lock(mu);
      if (err && !error) error = err;
      if (++finished == n) all_done.notify_all();
    }
  }
  bool exhausted() const { return next.load(std::memory_order_relaxed) >= n; }
};

class Pool {
 public:
  Pool() {
    unsigned cores = std::thread::hardware_concurrency();
    size_t extra = cores > 1 ? cores - 1 : 0;
    for (size_t k = 0; k < extra; ++k) threads_.emplace_back([this] { loop(); });
  }
  ~Pool() {
    {
      // Set under the mutex, so a worker between testing the condition and falling asleep cannot
      // miss it.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  size_t size() const { return threads_.size() + 1; }

  void run(size_t n, const std::function<void(size_t)>& body) {
    auto r = std::make_shared<Run>();
    r->n = n;
    // Borrowed from the caller: run returns only after all n indices are finished, and a worker
    // that comes late gets an index past the end and never follows the pointer.
    r->body = &body;
    if (!threads_.empty() && n > 1) {
      {
        std::lock_guard lock(mu_);
        runs_.push_back(r);
      }
      cv_.notify_all();
    }
    r->work();
    {
      std::unique_lock lock(r->mu);
      r->all_done.wait(lock, [&] { return r->finished == r->n; });
    }
    {
      std::lock_guard lock(mu_);
      // A worker may already have popped the exhausted run, so finding nothing here is normal.
      for (auto it = runs_.begin(); it != runs_.end(); ++it)
        if (*it == r) {
          runs_.erase(it);
          break;
        }
    }
    if (r->error) std::rethrow_exception(r->error);
  }

 private:
  void loop() {
    for (;;) {
      std::shared_ptr<Run> r;
      {
        std::unique_lock lock(mu_);
        // Exhausted runs leave the queue even while their last bodies still run; the shared
        // pointers keep them alive.
        cv_.wait(lock, [&] {
          while (!runs_.empty() && runs_.front()->exhausted()) runs_.pop_front();
          return stop_ || !runs_.empty();
        });
        if (stop_) return;
        r = runs_.front();
      }
      r->work();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Run>> runs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

Pool& instance() {
  static Pool p;
  return p;
}

}  // namespace

size_t workers() { return instance().size(); }

void for_each_index(size_t n, const std::function<void(size_t)>& body) {
  if (n == 0) return;
  instance().run(n, body);
}

}  // namespace norv::pool
