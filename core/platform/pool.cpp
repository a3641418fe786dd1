// One queue of runs; workers and the caller pull indices from the front run with an atomic
// counter, so a run of many small files spreads across every core without per-item locking.
#include "core/platform/pool.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace norv::pool {

namespace {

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
      size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      std::exception_ptr err;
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
  // The workers are started by a thread of their own: creating threads is slow, and a run never
  // waits for them (the caller works on it from the start; workers join as they come up). The
  // starter is detached: a process that ends without running its static destructors (most
  // commands do) would otherwise leave it finished but never joined. The destructor waits for it
  // through `starting_` instead.
  Pool() {
    unsigned cores = std::thread::hardware_concurrency();
    extra_ = cores > 1 ? cores - 1 : 0;
    if (extra_ == 0) return;
    starting_ = true;
    // A thread that cannot start (a process limit below the core count) is no failure: the
    // runs are shared by the workers that did start, down to the caller alone.
    try {
      std::thread([this] {
        for (size_t k = 0; k < extra_; ++k) {
          {
            std::lock_guard lock(mu_);
            if (stop_) break;
          }
          std::thread t;
          try {
            t = std::thread([this] { loop(); });  // one that starts after stop_ sees it and ends
          } catch (const std::system_error&) {
            break;
          }
          std::lock_guard lock(mu_);
          threads_.push_back(std::move(t));
        }
        std::lock_guard lock(mu_);
        starting_ = false;
        cv_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      starting_ = false;
    }
  }
  ~Pool() {
    {
      std::unique_lock lock(mu_);
      stop_ = true;
      cv_.wait(lock, [&] { return !starting_; });
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  size_t size() const { return extra_ + 1; }

  void run(size_t n, const std::function<void(size_t)>& body) {
    auto r = std::make_shared<Run>();
    r->n = n;
    r->body = &body;
    if (extra_ > 0 && n > 1) {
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
  size_t extra_ = 0;
  bool starting_ = false;  // the starter still runs
  std::vector<std::thread> threads_;  // guarded by mu_ while the starter runs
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
