// Waiting for an advisory lock that another process holds, with a bound: a holder that makes
// no progress for the whole wait (stopped in a terminal, held in a debugger) is named and the
// wait given up, instead of blocking its waiters for good.
#pragma once

#include <cstdint>
#include <functional>

namespace norv::platform::fs {

struct LockWait {
  int err = 0;          // errno of a failed take; 0 once taken (unless given up)
  bool gave_up = false;  // the holder kept it for the whole patience; the descriptor is no longer the caller's
  int64_t holder = 0;    // the process last seen holding it; 0 when it cannot be told
};

enum class Patience {
  Held,     // a holder counts down the patience whether it runs or not
  Stopped,  // only while the holder is seen stopped: one that runs may hold it for as long as it needs
};

// Waits for the exclusive lock on `fd` (another holds it now). Gives up once one holder kept it
// for `patience_ms` (as `how` counts it); the descriptor then passes to a taker thread, which
// lets the lock go the moment it gets it. `waiting` is called once, a second into the wait, with
// the holder, so a terminal can be told.
LockWait wait_lock(int fd, int patience_ms, Patience how, const std::function<void(int64_t holder)>& waiting);

// Whether the process is stopped (by a signal, or under a tracer) as the system tells it.
bool process_stopped(int64_t pid);

}  // namespace norv::platform::fs
