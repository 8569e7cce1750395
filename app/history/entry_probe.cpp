#include "app/history/entry_probe.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "base/work_pool.hpp"

namespace orvel_app::history::entry_probe {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Call {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  Clock::time_point asked = Clock::now();
  std::optional<Clock::time_point> taken;  // when a thread took it
};

namespace {

// The longest wait for a thread to take a call, from when it was asked:
// every thread may be held by files that do not answer.
constexpr std::chrono::seconds kThreadWait{2};

// Past this many, the paths of one question are asked in runs of it.
constexpr size_t kPathsPerCall = 64;

// Threads held by a hung file end only when it answers: sixteen hung files
// at once still leave calls on the others a thread. Never destroyed: a
// thread held at exit must not be waited for.
struct Probes {
  orvel_base::JobPool pool{"glimara-probe", 16, std::chrono::seconds(10)};
  std::mutex mutex;
  // Per path out: what waits for its end.
  std::map<fs::path, std::vector<std::function<void()>>> calls;
};

Probes*& probes_of_this_process() {
  static Probes* p = [] {
    // A child forked without exec has none of the threads, and may have
    // the lock as a thread held it: it starts afresh.
    ::pthread_atfork(nullptr, nullptr, [] { probes_of_this_process() = new Probes; });
    return new Probes;
  }();
  return p;
}

Probes& probes() { return *probes_of_this_process(); }

}  // namespace

std::shared_ptr<Call> start(const fs::path& path, std::function<void()> job) {
  Probes& p = probes();
  {
    std::lock_guard lock(p.mutex);
    if (!p.calls.try_emplace(path).second) return nullptr;
  }
  auto call = std::make_shared<Call>();
  p.pool.start([&p, call, path, job = std::move(job)] {
    {
      std::lock_guard lock(call->mutex);
      call->taken = Clock::now();
    }
    call->ended_cv.notify_all();
    job();
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(p.mutex);
      if (auto it = p.calls.find(path); it != p.calls.end()) {
        waiting = std::move(it->second);
        p.calls.erase(it);
      }
    }
    {
      std::lock_guard lock(call->mutex);
      call->ended = true;
    }
    call->ended_cv.notify_all();
    for (auto& w : waiting) w();
  });
  return call;
}

bool wait(const std::shared_ptr<Call>& call, std::chrono::milliseconds limit) {
  if (!call) return false;
  std::unique_lock lock(call->mutex);
  for (;;) {
    if (call->ended) return true;
    const auto until = call->taken ? *call->taken + limit : call->asked + kThreadWait;
    if (Clock::now() >= until) return false;
    call->ended_cv.wait_until(lock, until);
  }
}

bool run_within(const fs::path& path, std::function<void()> job, std::chrono::milliseconds limit) {
  return wait(start(path, std::move(job)), limit);
}

bool silent(const fs::path& path) {
  Probes& p = probes();
  std::lock_guard lock(p.mutex);
  return p.calls.contains(path);
}

void when_answering(const fs::path& path, std::function<void()> answered) {
  {
    Probes& p = probes();
    std::lock_guard lock(p.mutex);
    if (auto it = p.calls.find(path); it != p.calls.end()) {
      it->second.push_back(std::move(answered));
      return;
    }
  }
  answered();
}

namespace {

bool stat_answers(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<bool> exists_within(const fs::path& path, std::chrono::milliseconds limit) {
  return answer_within<bool>(
      path, [path] { return stat_answers(path); }, limit);
}

std::vector<std::optional<bool>> exist_within(std::vector<fs::path> paths, std::chrono::milliseconds limit) {
  std::vector<std::optional<bool>> answers(paths.size());
  if (paths.size() <= kPathsPerCall) {
    // A call each, under its path: a file that hangs then holds any later
    // call on it from the start, which counts as not answering at once.
    std::vector<std::shared_ptr<std::optional<bool>>> there(paths.size());
    std::vector<std::shared_ptr<Call>> calls(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      there[i] = std::make_shared<std::optional<bool>>();
      calls[i] = start(paths[i], [out = there[i], path = paths[i]] { *out = stat_answers(path); });
    }
    for (size_t i = 0; i < paths.size(); ++i)
      if (wait(calls[i], limit)) answers[i] = *there[i];
    return answers;
  }
  // A long history's prune: a call per run of paths, so that a hundred
  // thousand entries cost a few thousand calls; a run held by a file that
  // does not answer leaves that file and the rest of its run unknown.
  const size_t n = paths.size();
  const auto paths_of = std::make_shared<const std::vector<fs::path>>(std::move(paths));
  const auto there = std::make_shared<std::vector<std::atomic<signed char>>>(n);
  for (auto& t : *there) t.store(-1, std::memory_order_relaxed);
  std::vector<std::shared_ptr<Call>> calls;
  for (size_t first = 0; first < n; first += kPathsPerCall) {
    const size_t end = std::min(n, first + kPathsPerCall);
    calls.push_back(start(fs::path((*paths_of)[first].native() + "\n#run"), [paths_of, there, first, end] {
      for (size_t i = first; i < end; ++i)
        (*there)[i].store(stat_answers((*paths_of)[i]) ? 1 : 0, std::memory_order_release);
    }));
  }
  for (const auto& call : calls) (void)wait(call, limit);
  for (size_t i = 0; i < n; ++i)
    if (const signed char t = (*there)[i].load(std::memory_order_acquire); t >= 0) answers[i] = t == 1;
  return answers;
}

}  // namespace orvel_app::history::entry_probe
