// The debounce queue that settles bursts of events per path, and the thread that drives it.
#include "watch/debounce.hpp"

#include <algorithm>

namespace norv::watch {

namespace {
// Events reach the queue from the source's handlers, and the timer thread takes the settled ones
// out again; both sides hold mu_, because the queue has no lock of its own. Two events count as
// the same kind only if both flags match as well, so a close after writing doesn't replace a plain
// access. Paths aren't compared here, as the queue already keeps events apart by path.
bool same_kind(const Event& a, const Event& b) {
  return a.kind == b.kind && a.close_write == b.close_write && a.rename == b.rename;
}
}  // namespace

void DebounceQueue::add(Event event, SteadyTime now) {
  if (event.paths.empty()) return;
  auto& q = paths_[event.paths.back()];
  // The older event goes before the new one is appended, so the survivor carries the latest seq:
  // create, remove, create comes out as remove, create.
  std::erase_if(q.events, [&](const Pending& p) { return same_kind(p.event, event); });
  q.events.push_back(Pending{std::move(event), now, seq_++});
  // Any kind of event restarts the quiet time for the whole path.
  q.last = now;
}

DebounceQueue::Settled DebounceQueue::take_settled(SteadyTime now) {
  Settled out;
  std::vector<Pending> ready;
  for (auto it = paths_.begin(); it != paths_.end();) {
    // With a 300 ms debounce and a last event at 260 ms, a check at 500 ms leaves the path waiting
    // (240 ms) and one at 560 ms takes all its events.
    if (now - it->second.last >= debounce_) {
      for (auto& p : it->second.events) ready.push_back(std::move(p));
      it = paths_.erase(it);
    } else {
      ++it;
    }
  }
  // The map was walked in path order; seq is unique, so sorting by it restores arrival order even
  // for equal times.
  std::sort(ready.begin(), ready.end(), [](const Pending& a, const Pending& b) { return a.seq < b.seq; });
  out.events.reserve(ready.size());
  for (auto& p : ready) out.events.push_back(std::move(p.event));
  out.errors = std::move(errors_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  errors_.clear();
  return out;
}

// A 300 ms debounce is checked every 75 ms, so a path can wait about that much longer than its
// quiet time.
Debouncer::Debouncer(std::chrono::nanoseconds debounce, const platform::events::SourceFactory& make_source,
                     OnEvents on_events, OnErrors on_errors)
    // A zero debounce still needs a pause between checks, or the timer would spin.
    : tick_(std::max<std::chrono::nanoseconds>(debounce / 4, std::chrono::milliseconds(1))),
      on_events_(std::move(on_events)),
      on_errors_(std::move(on_errors)),
      queue_(debounce) {
  platform::events::Handler h;
  h.event = [this](Event e) {
    std::lock_guard lock(mu_);
    queue_.add(std::move(e), std::chrono::steady_clock::now());
  };
  h.error = [this](std::string e) {
    std::lock_guard lock(mu_);
    queue_.add_error(std::move(e));
  };
  source_ = make_source(std::move(h));
  // Started last: if make_source throws, no running thread is left to be destroyed unjoined, which
  // would end the program.
  timer_ = std::thread([this] { timer_loop(); });
}

Debouncer::~Debouncer() {
  // Done without holding mu_, since a handler still running may need it to finish.
  source_.reset();
  {
    // Setting the flag under the lock keeps the timer from missing the wake-up between its check
    // and its wait.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void Debouncer::timer_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Stopping returns at once, and events still waiting in the queue are dropped.
    if (cv_.wait_for(lock, tick_, [&] { return stopping_; })) return;
    auto settled = queue_.take_settled(std::chrono::steady_clock::now());
    if (settled.events.empty() && settled.errors.empty()) continue;
    // Deliver without the lock so the event source is never held up by the receiver.
    lock.unlock();
    if (!settled.errors.empty() && on_errors_) on_errors_(std::move(settled.errors));
    if (!settled.events.empty() && on_events_) on_events_(std::move(settled.events));
    lock.lock();
  }
}

}  // namespace norv::watch
