#include "base/work_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include "base/cores.hpp"

namespace orvel_base {

// One parallel_for call. Workers and the caller claim chunks through `next`;
// the caller waits until `done` reaches `chunks`. A worker may still hold the
// job after the caller has returned: it then finds no chunk left and never
// touches `fn` again.
struct WorkPool::Job {
  const std::function<void(size_t, size_t)>* fn = nullptr;
  size_t count = 0;
  size_t grain = 1;
  size_t chunks = 0;
  std::atomic<size_t> next{0};  // next unclaimed chunk
  std::atomic<size_t> done{0};  // chunks finished
  std::mutex mutex;             // pairs with `finished`
  std::condition_variable finished;
};

WorkPool::WorkPool(unsigned workers) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this](std::stop_token stop) {
      pthread_setname_np(pthread_self(), "orvel-raster");
      work_loop(stop);
    });
  }
}

WorkPool::~WorkPool() {
  for (auto& w : workers_) w.request_stop();
  wake_.notify_all();
  workers_.clear();  // joins
}

WorkPool& WorkPool::shared() {
  static WorkPool pool([] { return std::min(orvel_base::usable_cores(), 8u) - 1; }());
  return pool;
}

bool WorkPool::run_one_chunk(Job& job) {
  const size_t chunk = job.next.fetch_add(1, std::memory_order_relaxed);
  if (chunk >= job.chunks) return false;
  const size_t begin = chunk * job.grain;
  (*job.fn)(begin, std::min(job.count, begin + job.grain));
  if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.chunks) {
    std::lock_guard lock(job.mutex);
    job.finished.notify_all();
  }
  return true;
}

void WorkPool::work_loop(std::stop_token stop) {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      job = queue_.front();
    }
    if (!run_one_chunk(*job)) {
      std::lock_guard lock(mutex_);
      std::erase(queue_, job);
    }
  }
}

void WorkPool::parallel_for(size_t count, size_t grain, const std::function<void(size_t, size_t)>& fn) {
  if (count == 0) return;
  grain = std::max<size_t>(grain, 1);
  const size_t chunks = (count - 1) / grain + 1;
  if (chunks == 1 || workers_.empty()) {
    for (size_t begin = 0; begin < count; begin += grain) fn(begin, std::min(count, begin + grain));
    return;
  }
  auto job = std::make_shared<Job>();
  job->fn = &fn;
  job->count = count;
  job->grain = grain;
  job->chunks = chunks;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
  }
  wake_.notify_all();
  while (run_one_chunk(*job)) {
  }
  {
    std::lock_guard lock(mutex_);
    std::erase(queue_, job);
  }
  std::unique_lock lock(job->mutex);
  job->finished.wait(lock, [&] { return job->done.load(std::memory_order_acquire) == job->chunks; });
}

void for_rows(int64_t first_row, int64_t end_row, uint64_t pixels,
              const std::function<void(int64_t, int64_t)>& fn) {
  if (end_row <= first_row) return;
  const auto rows = static_cast<size_t>(end_row - first_row);
  auto& pool = WorkPool::shared();
  if (pixels < kThreadedPixels || pool.concurrency() == 1 || rows == 1) {
    fn(first_row, end_row);
    return;
  }
  const size_t grain = std::max<size_t>(1, rows / (size_t{pool.concurrency()} * 4));
  pool.parallel_for(rows, grain, [&](size_t a, size_t b) {
    fn(first_row + static_cast<int64_t>(a), first_row + static_cast<int64_t>(b));
  });
}

}  // namespace orvel_base
