// The process-wide worker pool for the read, hash and parse steps of re-indexing: one worker per
// core (the calling thread counts as one), results kept in input order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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

}  // namespace norv::pool
