// Threads for work in parallel, of two kinds.
//
// `WorkPool`: workers that help a caller through the pieces of one job (the
// rows of a blur, the bands of an encode or of a movie's picture). The caller
// takes part in its own job, so a job always finishes even when every worker
// is busy with another caller's job, and several threads may use one pool at
// once. `WorkPool::shared()` is the process's; a movie writer owns one, so a
// take never waits behind a screenshot's encode.
//
// `JobPool`: a queue of jobs that each run to their end on one thread of the
// pool's own (a decode, a file written, a download). The ui's pools are two of
// them, kept apart from Qt's global pool, which Qt paints with.
//
// Idle threads of both block; they never wake to look for work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvel_base {

class WorkPool {
 public:
  // A pool with `workers` threads besides the callers, named `name` (the
  // first 15 bytes) for top and gdb; fewer when the system makes no more, and
  // 0 runs everything on the caller's thread.
  explicit WorkPool(unsigned workers, const char* name = "orvel-work");
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  ~WorkPool();

  // The process-wide pool: as many threads on one job as the process has
  // cores to run them on at the call (taskset, a container's cpuset), at
  // most 16, the caller's included. Its workers start when a call first
  // wants them.
  static WorkPool& shared();

  // Threads that can work on one job: the workers and the caller.
  unsigned concurrency() const;

  // Calls fn(begin, end) over consecutive ranges that cover [0, count), each
  // `grain` long except maybe the last, on the caller's thread and on
  // workers at once, and returns when all have run. The first exception `fn`
  // throws stops the ranges not yet begun and is rethrown here.
  void parallel_for(size_t count, size_t grain, const std::function<void(size_t, size_t)>& fn);

  // Calls task(i, state) once for every i in [0, count), on at most
  // `max_threads` threads (0: as many as the pool has), the caller's
  // included. Each thread that takes part makes one `State` and hands it to
  // every task it runs (scratch buffers, reused); the states end with the
  // call. The first exception (say, out of memory) stops the tasks not yet
  // begun and is rethrown here.
  template <class State, class Task>
  void for_each_with(size_t count, size_t max_threads, const Task& task) {
    run(count, 1, max_threads, [&](Share& share) {
      std::optional<State> state;
      for (size_t begin, end; share.next(begin, end);) {
        if (!state) state.emplace();
        for (size_t i = begin; i < end; ++i) task(i, *state);
      }
    });
  }

  // for_each_with without state: task(i).
  template <class Task>
  void for_each(size_t count, size_t max_threads, const Task& task) {
    run(count, 1, max_threads, [&](Share& share) {
      for (size_t begin, end; share.next(begin, end);) {
        for (size_t i = begin; i < end; ++i) task(i);
      }
    });
  }

  struct Job;

  // The ranges of one job as a thread taking part claims them.
  class Share {
   public:
    explicit Share(Job& job) : job_(job) {}
    // The next unclaimed range; false when none is left or a range failed.
    bool next(size_t& begin, size_t& end);

   private:
    Job& job_;
  };

 private:
  template <class Part>
  void run(size_t count, size_t grain, size_t max_threads, const Part& part) {
    run_erased(count, grain, max_threads, &part,
               [](const void* p, Share& share) { (*static_cast<const Part*>(p))(share); });
  }
  void run_erased(size_t count, size_t grain, size_t max_threads, const void* part,
                  void (*take_part)(const void*, Share&));
  struct FollowCores {};
  explicit WorkPool(FollowCores);
  void start_workers_locked(unsigned count);
  // The threads a job may have now, starting workers the cores call for.
  unsigned ready_threads();
  void work_loop(std::stop_token stop);
  Job* joinable_locked() const;
  static void leave_locked(Job& job, std::exception_ptr error);

  const std::string name_;
  const bool follows_cores_ = false;  // the shared pool
  std::atomic<unsigned> started_{0};  // workers running
  mutable std::mutex mutex_;          // guards queue_, workers_ and every queued job's taking part
  std::condition_variable_any wake_;  // a job was queued, or the pool stops
  std::deque<Job*> queue_;            // jobs whose callers still take part
  std::vector<std::jthread> workers_;
};

// Runs fn(first, end) over row ranges covering [first_row, end_row). Spread
// over the shared pool when the work covers at least `kThreadedPixels` pixels
// (below that the hand-over costs more than it saves); fn must write only the
// rows it is given.
inline constexpr uint64_t kThreadedPixels = uint64_t{1} << 16;
void for_rows(int64_t first_row, int64_t end_row, uint64_t pixels,
              const std::function<void(int64_t, int64_t)>& fn);

// Runs fn(first, end) over column bands [first_band, end_band) of a raster,
// one unbroken run of bands per thread of the shared pool, under the same
// size floor as `for_rows`. Bands handed out in turn put two threads on the
// cache lines either side of every boundary on every row: a vertical blur
// pass split that way ran slower on two cores than on one.
void for_column_bands(int64_t first_band, int64_t end_band, uint64_t pixels,
                      const std::function<void(int64_t, int64_t)>& fn);

// Jobs that each run to their end on one of at most `threads` threads of the
// pool's own, in the order they were started. A thread is started when a job
// finds none idle, and ends after `idle_end` without a job. Safe from any
// thread. A job must not throw.
class JobPool {
 public:
  // Threads named `name` (the first 15 bytes); at least one.
  JobPool(std::string name, unsigned threads, std::chrono::milliseconds idle_end = std::chrono::seconds(30));
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;
  // Waits for every job started.
  ~JobPool();

  // Runs `job` on one of the pool's threads, now or when one is free.
  void start(std::function<void()> job);

  // Waits until every job started has ended; false when `timeout` passed
  // first.
  bool wait_for_done(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Threads running a job or about to take one that waits.
  unsigned busy_threads() const;

 private:
  void serve(std::list<std::thread>::iterator self);
  void join_ended_locked();

  const std::string name_;
  const unsigned max_threads_;
  const std::chrono::milliseconds idle_end_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // a job was queued, or the pool stops
  std::condition_variable done_;  // the last job started ended
  std::deque<std::function<void()>> queue_;
  unsigned running_ = 0;  // jobs taken off the queue and not yet ended
  unsigned idle_ = 0;     // threads waiting for a job
  bool stopping_ = false;
  std::list<std::thread> threads_;
  std::vector<std::list<std::thread>::iterator> ended_;  // threads that ended, to be joined
};

}  // namespace orvel_base
