// Settles the raw events of a burst into one event per path and kind. An event is handed on
// once its path has been quiet for the debounce time; a batch comes out in the order the
// events happened. The queue is plain logic over given times; the debouncer drives it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/events.hpp"

namespace norv::watch {

using platform::events::Event;
using SteadyTime = std::chrono::steady_clock::time_point;

class DebounceQueue {
 public:
  explicit DebounceQueue(std::chrono::nanoseconds debounce) : debounce_(debounce) {}

  // Keeps only the last event of each kind per path; a rename is kept under its new path.
  void add(Event event, SteadyTime now);
  void add_error(std::string error) { errors_.push_back(std::move(error)); }

  struct Settled {
    std::vector<Event> events;  // ascending time
    std::vector<std::string> errors;
  };
  // Takes out every event whose path has been quiet for the debounce time, and every error.
  Settled take_settled(SteadyTime now);

 private:
  struct Pending {
    Event event;
    SteadyTime time;
    uint64_t seq;
  };
  struct PathQueue {
    std::vector<Pending> events;
    SteadyTime last;
  };
  std::chrono::nanoseconds debounce_;
  uint64_t seq_ = 0;
  std::map<std::string, PathQueue> paths_;
  std::vector<std::string> errors_;
};

// The debouncing layer: builds its event source (through `make_source`) feeding a queue, and
// checks the queue a quarter of the debounce time apart on a timer thread of its own.
class Debouncer {
 public:
  using OnEvents = std::function<void(std::vector<Event>)>;
  using OnErrors = std::function<void(std::vector<std::string>)>;

  // Throws what building the source throws.
  Debouncer(std::chrono::nanoseconds debounce, const platform::events::SourceFactory& make_source,
            OnEvents on_events, OnErrors on_errors);
  // Stops the event source, then the timer; nothing is delivered after it returns.
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  void watch(const std::string& root) { source_->watch(root); }

 private:
  void timer_loop();

  std::chrono::nanoseconds tick_;
  OnEvents on_events_;
  OnErrors on_errors_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  DebounceQueue queue_;
  std::unique_ptr<platform::events::Source> source_;
  std::thread timer_;
};

}  // namespace norv::watch
