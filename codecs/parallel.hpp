// Runs independent pieces of one encode on several cores.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/cores.hpp"

namespace orvel_codecs {

// Calls `task(i, state)` once for every i in [0, count), spread over at most
// `max_threads` threads, the calling thread included; each thread makes one
// `State` and hands it to every task it runs (scratch buffers that are
// reused). Returns when all tasks are done. The first exception a task
// throws (say, out of memory) stops the remaining tasks and is rethrown here.
template <class State, class Task>
void parallel_for_with(size_t count, size_t max_threads, const Task& task) {
  const size_t threads = std::min(count, std::max<size_t>(max_threads, 1));
  std::atomic<size_t> next{0};
  std::mutex error_lock;
  std::exception_ptr error;  // the first failure, guarded by error_lock
  auto worker = [&] {
    try {
      State state;
      for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i, state);
    } catch (...) {
      next = count;
      const std::lock_guard lock(error_lock);
      if (!error) error = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    if (threads > 1) helpers.reserve(threads - 1);
    try {
      for (size_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
    } catch (...) {
      // No more threads to be had: the ones running and this one finish the work.
    }
    worker();
  }
  if (error) std::rethrow_exception(error);
}

struct NoState {};

// parallel_for_with without per-thread state: `task(i)`.
template <class Task>
void parallel_for(size_t count, size_t max_threads, const Task& task) {
  parallel_for_with<NoState>(count, max_threads, [&](size_t i, NoState&) { task(i); });
}

// The cores worth using for one encode.
inline size_t encode_threads() {
  const unsigned n = orvel_base::usable_cores();
  return std::clamp<size_t>(n, 1, 16);
}

}  // namespace orvel_codecs
