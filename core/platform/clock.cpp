// The program's wall clock, which tests may fix.
#include "core/platform/clock.hpp"

#include <atomic>

namespace norv::platform::clock {
namespace {
std::atomic<NowFn> override_fn{nullptr};
}

TimePoint now() {
  if (NowFn f = override_fn.load(std::memory_order_acquire)) return f();
  return std::chrono::system_clock::now();
}

void set_now(NowFn fn) { override_fn.store(fn, std::memory_order_release); }

}  // namespace norv::platform::clock
