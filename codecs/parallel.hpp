// Runs independent pieces of one encode on several cores: the process's work
// pool (base/work_pool.hpp), the caller taking part.
#pragma once

#include <algorithm>
#include <cstddef>

#include "base/cores.hpp"
#include "base/work_pool.hpp"

namespace orvel_codecs {

// Calls `task(i, state)` once for every i in [0, count), on at most
// `max_threads` threads, the calling thread included; each thread makes one
// `State` and hands it to every task it runs (scratch buffers that are
// reused). Returns when all tasks are done. The first exception a task
// throws (say, out of memory) stops the remaining tasks and is rethrown here.
template <class State, class Task>
void parallel_for_with(size_t count, size_t max_threads, const Task& task) {
  orvel_base::WorkPool::shared().for_each_with<State>(count, std::max<size_t>(max_threads, 1), task);
}

// parallel_for_with without per-thread state: `task(i)`.
template <class Task>
void parallel_for(size_t count, size_t max_threads, const Task& task) {
  orvel_base::WorkPool::shared().for_each(count, std::max<size_t>(max_threads, 1), task);
}

// The cores worth using for one encode.
inline size_t encode_threads() {
  const unsigned n = orvel_base::usable_cores();
  return std::clamp<size_t>(n, 1, 16);
}

}  // namespace orvel_codecs
