// Waiting for a child process to end without polling it: a pidfd of each child becomes readable
// at its exit, and poll waits for the first of them within a bound.
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace norv::test_support {

// Waits until one of `pids` (entries of 0 or less are skipped) has ended or `until` passes; true
// when one has ended (it is left for the caller to reap) or none is left to wait for.
inline bool any_exits_by(const std::vector<pid_t>& pids, std::chrono::steady_clock::time_point until) {
  std::vector<pollfd> fds;
  bool unsupported = false;
  for (pid_t pid : pids) {
    if (pid <= 0) continue;
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
      unsupported = true;  // a kernel without pidfds, or no such child
      break;
    }
    fds.push_back({fd, POLLIN, 0});
  }
  int ready = 1;
  if (unsupported) {
    // The caller's own check of each child runs again after a short pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } else if (!fds.empty()) {
    do {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      ready = ::poll(fds.data(), nfds_t(fds.size()), int(std::clamp<long long>(left.count(), 0, 1 << 30)));
    } while (ready < 0 && errno == EINTR);
  }
  for (const auto& p : fds) ::close(p.fd);
  return ready != 0;
}

inline bool exits_by(pid_t pid, std::chrono::steady_clock::time_point until) { return any_exits_by({pid}, until); }

}  // namespace norv::test_support
