// A background thread of this process that runs queued jobs one after another: for work whose end
// the caller need not wait for at once (closing a replaced file, a folder flush beside the
// re-index). Started on first use and never stopped: the kernel ends it with the process.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>

namespace norv::platform {

class Worker {
 public:
  Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Queues `job`. False when no thread can be had or `max_waiting` jobs wait already: the caller
  // then runs the job itself. A child made by fork has no thread until it submits: it starts its own.
  bool submit(std::function<void()> job, size_t max_waiting = std::numeric_limits<size_t>::max());

 private:
  struct State;
  State* state_;  // never freed: the thread may still be running when the process exits
};

}  // namespace norv::platform
