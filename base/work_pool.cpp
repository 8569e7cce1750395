#include "base/work_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>

#include "base/cores.hpp"

namespace orvel_base {

namespace {

// Threads on one job of the shared pool, at most: what an encode can use.
constexpr unsigned kMostSharedThreads = 16;

void name_this_thread(const std::string& name) {
  // At most 15 bytes reach the kernel.
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

// One call of the pool. Its caller owns it and queues it while it takes
// part; a worker joins only while it is queued, under the pool's lock, so
// once the caller has taken it off the queue and seen `joined` fall to 0, no
// thread touches it again.
struct WorkPool::Job {
  size_t count = 0;
  size_t grain = 1;
  size_t chunks = 0;
  size_t limit = 1;  // threads that may take part, the caller's included
  const void* part = nullptr;
  void (*take_part)(const void*, Share&) = nullptr;
  std::atomic<size_t> next{0};  // next unclaimed chunk; `chunks` or more once a chunk failed
  // Guarded by the pool's lock:
  size_t joined = 0;             // threads taking part now
  std::exception_ptr error;      // the first failure
  std::condition_variable left;  // the last thread taking part left
};

bool WorkPool::Share::next(size_t& begin, size_t& end) {
  const size_t chunk = job_.next.fetch_add(1, std::memory_order_relaxed);
  if (chunk >= job_.chunks) return false;
  begin = chunk * job_.grain;
  end = std::min(job_.count, begin + job_.grain);
  return true;
}

namespace {

// Takes part in `job` until no chunk is left; a failure ends the chunks not
// yet claimed, for every thread.
std::exception_ptr take_part_in(WorkPool::Job& job) {
  WorkPool::Share share(job);
  try {
    job.take_part(job.part, share);
    return nullptr;
  } catch (...) {
    job.next.store(job.chunks, std::memory_order_relaxed);
    return std::current_exception();
  }
}

}  // namespace

WorkPool::WorkPool(unsigned workers, const char* name) : name_(name) {
  std::lock_guard lock(mutex_);
  start_workers_locked(workers);
}

WorkPool::WorkPool(FollowCores) : name_("orvel-work"), follows_cores_(true) {
  workers_.reserve(kMostSharedThreads - 1);
}

void WorkPool::start_workers_locked(unsigned count) {
  workers_.reserve(count);
  while (workers_.size() < count) {
    try {
      workers_.emplace_back([this](std::stop_token stop) {
        name_this_thread(name_);
        work_loop(stop);
      });
    } catch (const std::system_error&) {
      break;  // fewer workers: the callers do their share
    }
  }
  started_.store(static_cast<unsigned>(workers_.size()), std::memory_order_release);
}

unsigned WorkPool::concurrency() const {
  const unsigned started = started_.load(std::memory_order_acquire) + 1;
  if (!follows_cores_) return started;
  return std::min(usable_cores(), kMostSharedThreads);
}

unsigned WorkPool::ready_threads() {
  const unsigned started = started_.load(std::memory_order_acquire) + 1;
  if (!follows_cores_) return started;
  const unsigned wanted = std::min(usable_cores(), kMostSharedThreads);
  if (started >= wanted) return wanted;
  std::lock_guard lock(mutex_);
  start_workers_locked(wanted - 1);
  return std::min(wanted, started_.load(std::memory_order_relaxed) + 1);
}

WorkPool::~WorkPool() {
  for (auto& w : workers_) w.request_stop();
  wake_.notify_all();
  workers_.clear();  // joins
}

// Never destroyed: a writer that outlives main() (the documents kept at
// quit) may still split its encode across it while the process exits.
WorkPool& WorkPool::shared() {
  static auto* pool = new WorkPool{FollowCores{}};
  return *pool;
}

WorkPool::Job* WorkPool::joinable_locked() const {
  for (Job* job : queue_) {
    if (job->joined < job->limit && job->next.load(std::memory_order_relaxed) < job->chunks) return job;
  }
  return nullptr;
}

void WorkPool::leave_locked(Job& job, std::exception_ptr error) {
  if (error && !job.error) job.error = std::move(error);
  if (--job.joined == 0) job.left.notify_all();
}

void WorkPool::work_loop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    if (!wake_.wait(lock, stop, [&] { return (job = joinable_locked()) != nullptr; })) return;
    ++job->joined;
    lock.unlock();
    std::exception_ptr error = take_part_in(*job);
    lock.lock();
    leave_locked(*job, std::move(error));
  }
}

void WorkPool::run_erased(size_t count, size_t grain, size_t max_threads, const void* part,
                          void (*take_part)(const void*, Share&)) {
  if (count == 0) return;
  Job job;
  job.count = count;
  job.grain = std::max<size_t>(grain, 1);
  job.chunks = (count - 1) / job.grain + 1;
  job.part = part;
  job.take_part = take_part;
  const size_t ready = job.chunks == 1 || max_threads == 1 ? 1 : ready_threads();
  job.limit = max_threads == 0 ? ready : std::min(max_threads, ready);
  if (job.limit <= 1) {
    Share share(job);
    take_part(part, share);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&job);
    job.joined = 1;
  }
  // Only as many workers as can join wake: on a caller held to fewer cores
  // than the pool has workers, the rest would wake for nothing.
  const size_t helpers = std::min(job.chunks, job.limit) - 1;
  if (helpers >= started_.load(std::memory_order_relaxed)) {
    wake_.notify_all();
  } else {
    for (size_t i = 0; i < helpers; ++i) wake_.notify_one();
  }
  std::exception_ptr error = take_part_in(job);
  std::unique_lock lock(mutex_);
  std::erase(queue_, &job);
  leave_locked(job, std::move(error));
  job.left.wait(lock, [&] { return job.joined == 0; });
  if (job.error) std::rethrow_exception(job.error);
}

void WorkPool::parallel_for(size_t count, size_t grain, const std::function<void(size_t, size_t)>& fn) {
  run(count, grain, 0, [&](Share& share) {
    for (size_t begin, end; share.next(begin, end);) fn(begin, end);
  });
}

namespace {

// [first, end) over the shared pool in pieces of `grain(count, threads)`.
void split_ranges(int64_t first, int64_t end, uint64_t pixels, size_t (*grain)(size_t, size_t),
                  const std::function<void(int64_t, int64_t)>& fn) {
  if (end <= first) return;
  const auto count = static_cast<size_t>(end - first);
  auto& pool = WorkPool::shared();
  if (pixels < kThreadedPixels || pool.concurrency() == 1 || count == 1) {
    fn(first, end);
    return;
  }
  pool.parallel_for(count, grain(count, pool.concurrency()), [&](size_t a, size_t b) {
    fn(first + static_cast<int64_t>(a), first + static_cast<int64_t>(b));
  });
}

}  // namespace

void for_rows(int64_t first_row, int64_t end_row, uint64_t pixels,
              const std::function<void(int64_t, int64_t)>& fn) {
  // Four pieces a thread or more, so that a thread slowed by a neighbour on
  // its core leaves its share to the others.
  split_ranges(
      first_row, end_row, pixels,
      [](size_t count, size_t threads) { return std::max<size_t>(1, count / (threads * 4)); }, fn);
}

void for_column_bands(int64_t first_band, int64_t end_band, uint64_t pixels,
                      const std::function<void(int64_t, int64_t)>& fn) {
  split_ranges(
      first_band, end_band, pixels,
      [](size_t count, size_t threads) { return (count + threads - 1) / threads; }, fn);
}

// ---- JobPool -----------------------------------------------------------------

JobPool::JobPool(std::string name, unsigned threads, std::chrono::milliseconds idle_end)
    : name_(std::move(name)), max_threads_(std::max(threads, 1u)), idle_end_(idle_end) {}

JobPool::~JobPool() {
  wait_for_done();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  // No job is left to start a thread, and the threads only ever add to ended_.
  for (std::thread& t : threads_) t.join();
}

void JobPool::join_ended_locked() {
  for (auto it : ended_) {
    it->join();  // it has let go of the lock and only returns
    threads_.erase(it);
  }
  ended_.clear();
}

void JobPool::start(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  join_ended_locked();
  queue_.push_back(std::move(job));
  // Each idle thread takes one job; a job beyond them gets a new thread
  // while there is room for one.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    auto self = threads_.emplace(threads_.end());
    try {
      *self = std::thread([this, self] { serve(self); });
    } catch (const std::system_error&) {
      threads_.erase(self);
      if (threads_.empty()) {
        // No thread would ever run it: the caller hears so.
        queue_.pop_back();
        throw;
      }
      // The threads there are take it in turn.
    }
  }
  lock.unlock();
  work_.notify_one();
}

void JobPool::serve(std::list<std::thread>::iterator self) {
  name_this_thread(name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool has_job = work_.wait_for(lock, idle_end_, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!has_job || queue_.empty()) break;  // idle too long, or the pool ends
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    // A job that throws ends itself, not the process; jobs that have a
    // caller to tell catch their own (ui/background.hpp).
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "glimara: a job of %s failed: %s\n", name_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "glimara: a job of %s failed\n", name_.c_str());
    }
    job = nullptr;  // what the job held goes before the pool counts it done
    lock.lock();
    if (--running_ == 0 && queue_.empty()) done_.notify_all();
  }
  if (!stopping_) ended_.push_back(self);
}

bool JobPool::wait_for_done(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mutex_);
  const auto idle = [&] { return running_ == 0 && queue_.empty(); };
  if (!timeout) {
    done_.wait(lock, idle);
    return true;
  }
  return done_.wait_for(lock, *timeout, idle);
}

unsigned JobPool::busy_threads() const {
  std::lock_guard lock(mutex_);
  return std::min(running_ + static_cast<unsigned>(queue_.size()), max_threads_);
}

}  // namespace orvel_base
