// The background worker thread and its queue of jobs.
#include "core/platform/worker.hpp"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace norv::platform {

// Submitters append jobs under one mutex, and a single detached thread takes them from the front.
// That thread is started by the first submission, and again when the process id differs from the
// recorded one.
struct Worker::State {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  // The process whose thread it is.
  pid_t owner = 0;

  void run() {
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
      wake.wait(l, [&] { return !jobs.empty(); });
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      l.unlock();
      // Runs unlocked, so a job may itself submit; an exception leaving it would end the process.
      job();
      l.lock();
    }
  }
};

Worker::Worker() : state_(new State) {}

bool Worker::submit(std::function<void()> job, size_t max_waiting) {
  State* s = state_;
  std::lock_guard<std::mutex> l(s->lock);
  if (s->owner != ::getpid()) {
    try {
      std::thread([s] { s->run(); }).detach();
      s->owner = ::getpid();
    } catch (const std::system_error&) {
      return false;
    }
  }
  // The running job has already left the queue, so a limit of 1 allows one running and one
  // waiting.
  if (s->jobs.size() >= max_waiting) return false;
  s->jobs.push_back(std::move(job));
  s->wake.notify_one();
  return true;
}

}  // namespace norv::platform
