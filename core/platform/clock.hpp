// The program's one source of wall-clock time, so tests can fix "now".
#pragma once

#include <chrono>

namespace norv::platform::clock {

using TimePoint = std::chrono::system_clock::time_point;
using NowFn = TimePoint (*)();

TimePoint now();

// Replaces the clock (nullptr restores the system clock). For tests.
void set_now(NowFn fn);

}  // namespace norv::platform::clock
