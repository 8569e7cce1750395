// A small pool of worker threads for pixel work that splits into independent
// row or column ranges (the box blur over a whole screenshot).
//
// The caller takes part in its own job, so a job always finishes even when
// every worker is busy with another caller's job, and several threads may use
// one pool at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvel_base {

class WorkPool {
 public:
  // A pool with `workers` threads besides the callers (0 runs everything on
  // the caller's thread).
  explicit WorkPool(unsigned workers);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  ~WorkPool();

  // The process-wide pool: one worker per usable core beyond the first, at
  // most 7.
  // Started on first use.
  static WorkPool& shared();

  // Threads that can work on one job: the workers and the caller.
  unsigned concurrency() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Calls fn(begin, end) over consecutive ranges that cover [0, count), each
  // `grain` long except maybe the last, and returns when all have run. `fn`
  // must not throw; it runs on the caller's thread and on workers at once.
  void parallel_for(size_t count, size_t grain, const std::function<void(size_t, size_t)>& fn);

 private:
  struct Job;

  void work_loop(std::stop_token stop);
  static bool run_one_chunk(Job& job);

  std::mutex mutex_;                        // guards queue_
  std::condition_variable_any wake_;        // signalled when a job is queued or on stop
  std::deque<std::shared_ptr<Job>> queue_;  // jobs that may still have unclaimed chunks
  std::vector<std::jthread> workers_;
};

// Runs fn(first, end) over row ranges covering [first_row, end_row). Spread
// over the shared pool when the work covers at least `kThreadedPixels` pixels
// (below that the hand-over costs more than it saves); fn must write only the
// rows it is given.
inline constexpr uint64_t kThreadedPixels = uint64_t{1} << 16;
void for_rows(int64_t first_row, int64_t end_row, uint64_t pixels,
              const std::function<void(int64_t, int64_t)>& fn);

}  // namespace orvel_base
