// The fakes' bounded waiting: each thread runs its own io in short slices until an operation
// is done, the deadline passes or the fake is told to stop.
#pragma once

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace norv::fakes::sync {

using Clock = std::chrono::steady_clock;

// One thread's io: the accept loop has one, and so has every connection, so sessions run side
// by side and one slow client holds up no other.
struct Loop {
  Loop(Clock::time_point end, const std::atomic<bool>& stopping) : end(end), stopping(stopping) {}
  boost::asio::io_context io{1};
  Clock::time_point end;
  const std::atomic<bool>& stopping;

  // Runs the io until `done` or the deadline (or the server stops); false when not done.
  bool run_until(const bool& done, Clock::time_point deadline) {
    while (!done) {
      auto now = Clock::now();
      if (now >= deadline || now >= end || stopping) return false;
      io.restart();
      io.run_for(std::min<Clock::duration>(std::chrono::milliseconds(20), deadline - now));
    }
    return true;
  }
  // Cancels through `cancel`, then lets the cancelled handler run.
  template <class Cancel>
  void settle(const bool& done, Cancel cancel) {
    if (done) return;
    cancel();
    while (!done) {
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
  }
};

}  // namespace norv::fakes::sync
