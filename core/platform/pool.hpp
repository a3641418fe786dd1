// The process-wide worker pool for the read, hash and parse steps of re-indexing: one worker per
// core (the calling thread counts as one), results kept in input order.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>

namespace norv::pool {

// Threads that take part in a run, the caller included.
size_t workers();

// Runs body(i) for every i in [0, n) across the pool and returns when all have finished. After
// the first exception no further indices start; it is rethrown once the running ones are done.
// Safe to call from inside a body (the caller works on its own run, so nothing waits forever).
void for_each_index(size_t n, const std::function<void(size_t)>& body);

// body(i) for every i, results in input order.
template <class T, class F>
std::vector<T> map(size_t n, F&& body) {
  std::vector<std::optional<T>> slots(n);
  for_each_index(n, [&](size_t i) { slots[i].emplace(body(i)); });
  std::vector<T> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// Runs `f` on a thread of its own, or, where no thread can be had (a process limit), on the
// thread that asks for its result: a thread that cannot start is no failure of the work.
template <class F>
auto run_beside(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
  auto task = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
  try {
    return std::async(std::launch::async, [task] { return (*task)(); });
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, [task] { return (*task)(); });
  }
}

}  // namespace norv::pool
