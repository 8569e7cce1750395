#include "base/work_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvel_base::JobPool;
using orvel_base::WorkPool;
using namespace std::chrono_literals;

// Polls `done` until it holds, for as long as a loaded machine may need.
template <class Done>
bool eventually(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string this_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The kernel's ids of this process's threads named `name`.
std::vector<std::string> threads_named(const std::string& name) {
  std::vector<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (first_line(task.path() / "comm") == name) ids.push_back(task.path().filename());
  }
  return ids;
}

// Times thread `id` gave up its core of its own accord (went to sleep).
long sleeps_of(const std::string& id) {
  std::ifstream in("/proc/self/task/" + id + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Whether thread `id` is asleep ('S') rather than running or about to.
bool asleep(const std::string& id) {
  const std::string stat = first_line("/proc/self/task/" + id + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// ---- WorkPool ----------------------------------------------------------------

TEST(WorkPool, CoversEveryIndexOnceFromManyCallers) {
  WorkPool pool(3);
  EXPECT_EQ(pool.concurrency(), 4u);
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}, size_t{4099}}) {
        std::vector<std::atomic<int>> ranges(count), items(count);
        pool.parallel_for(count, 1 + c * 13, [&](size_t b, size_t e) {
          for (size_t i = b; i < e; ++i) ranges[i].fetch_add(1);
          // Nested use from a worker must not deadlock.
          if (b == 0) pool.parallel_for(50, 3, [](size_t, size_t) {});
        });
        pool.for_each(count, c, [&](size_t i) { items[i].fetch_add(1); });
        for (size_t i = 0; i < count; ++i) failures += ranges[i].load() != 1 || items[i].load() != 1;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// As a movie uses its own pool: one picture after another, a few bands each.
TEST(WorkPool, PictureAfterPictureRunsEveryBandOnce) {
  for (unsigned helpers : {0u, 1u, 3u}) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    WorkPool pool(helpers, "orvel-test-own");
    EXPECT_EQ(pool.concurrency(), helpers + 1);
    for (int picture = 0; picture < 200; ++picture) {
      const size_t bands = 1 + picture % 9;
      std::vector<std::atomic<int>> runs(bands);
      pool.for_each(bands, 0, [&](size_t i) { runs[i].fetch_add(1); });
      for (size_t i = 0; i < bands; ++i)
        ASSERT_EQ(runs[i].load(), 1) << "picture " << picture << " band " << i;
    }
  }
}

// Every worker stuck in another caller's job (a band waiting on a disk, say):
// a new job still finishes, on its caller's thread alone.
TEST(WorkPool, CallerFinishesItsJobWhileEveryWorkerIsHeld) {
  WorkPool pool(2);
  std::latch release(1);
  std::atomic<unsigned> held{0};
  std::jthread other([&] {
    pool.for_each(pool.concurrency(), 0, [&](size_t) {
      ++held;
      release.wait();
    });
  });
  ASSERT_TRUE(eventually([&] { return held == pool.concurrency(); }));

  const auto caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  std::vector<int> hits(1000);
  pool.parallel_for(hits.size(), 7, [&](size_t b, size_t e) {
    elsewhere += std::this_thread::get_id() != caller;
    for (size_t i = b; i < e; ++i) ++hits[i];
  });
  pool.for_each_with<std::vector<int>>(hits.size(), 0, [&](size_t i, std::vector<int>&) {
    elsewhere += std::this_thread::get_id() != caller;
    ++hits[i];
  });
  EXPECT_EQ(elsewhere.load(), 0);
  for (int h : hits) ASSERT_EQ(h, 2);
  release.count_down();
}

// Scratch that only the thread `short_of_memory_but` gets memory for.
std::thread::id short_of_memory_but;
std::atomic<bool> scratch_failed{false};
struct ScratchShortOfMemory {
  ScratchShortOfMemory() {
    if (std::this_thread::get_id() == short_of_memory_but) return;
    scratch_failed = true;
    throw std::bad_alloc();
  }
};

TEST(WorkPool, FailureReachesTheCallerAndStopsTheRest) {
  // A worker runs out of memory making its scratch: the caller, busy with
  // its own task until then, hears of it.
  {
    WorkPool pool(3);
    short_of_memory_but = std::this_thread::get_id();
    scratch_failed = false;
    EXPECT_THROW(pool.for_each_with<ScratchShortOfMemory>(
                     100, 0,
                     [&](size_t, ScratchShortOfMemory&) {
                       ASSERT_TRUE(eventually([] { return scratch_failed.load(); }));
                     }),
                 std::bad_alloc);
  }
  // One task fails while every thread works: the tasks not yet begun never
  // run. Each one after the failure takes a while, so a pool that ran on
  // would take seconds.
  {
    WorkPool pool(3);
    constexpr int kTasks = 1'000'000;
    std::atomic<unsigned> arrived{0};
    std::atomic<bool> thrown{false};
    std::atomic<int> ran{0};
    try {
      pool.for_each(kTasks, 0, [&](size_t i) {
        if (++arrived <= pool.concurrency()) {
          ASSERT_TRUE(eventually([&] { return arrived >= pool.concurrency(); }));
        }
        if (i == 3) {
          thrown = true;
          throw std::runtime_error("first");
        }
        if (!thrown) {
          ASSERT_TRUE(eventually([&] { return thrown.load(); }));
        }
        volatile uint64_t spin = 0;
        for (int k = 0; k < 2000; ++k) spin = spin + k;
        ++ran;
      });
      ADD_FAILURE() << "the failure did not reach the caller";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_LT(ran.load(), kTasks / 2);
  }
  // Every task fails once another has (memory is short for all): each
  // thread gives up after its first, and no task begins after that.
  {
    WorkPool pool(3);
    std::atomic<bool> thrown{false};
    std::atomic<int> ran{0};
    try {
      pool.for_each(100000, 0, [&](size_t i) {
        ++ran;
        if (i == 0) {
          thrown = true;
          throw std::runtime_error("first");
        }
        ASSERT_TRUE(eventually([&] { return thrown.load(); }));
        throw std::runtime_error("later");
      });
      ADD_FAILURE() << "no failure reached the caller";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()) == "first" || std::string(e.what()) == "later") << e.what();
    }
    EXPECT_LE(ran.load(), static_cast<int>(pool.concurrency()));
    // The pool works on as before.
    std::atomic<int> after{0};
    pool.for_each(1000, 0, [&](size_t) { ++after; });
    EXPECT_EQ(after.load(), 1000);
  }
  // Without workers the tasks run in order and stop at the failure.
  {
    WorkPool pool(0);
    int ran = 0;
    EXPECT_THROW(pool.for_each(10, 0,
                               [&](size_t i) {
                                 if (i == 3) throw std::runtime_error("third");
                                 ++ran;
                               }),
                 std::runtime_error);
    EXPECT_EQ(ran, 3);
  }
}

TEST(WorkPool, EachThreadMakesOneStateAndReusesIt) {
  struct Tally {
    std::atomic<int> made{0}, ended{0}, wrong_thread{0};
    std::atomic<size_t> used{0};
    std::mutex lock;
    std::set<std::thread::id> threads;
  };
  static Tally* tally = nullptr;
  struct Scratch {
    Scratch() : thread(std::this_thread::get_id()) {
      ++tally->made;
      std::lock_guard l(tally->lock);
      tally->threads.insert(thread);
    }
    ~Scratch() {
      ++tally->ended;
      tally->used += used;
    }
    std::thread::id thread;
    size_t used = 0;
    std::vector<uint8_t> buffer;
  };
  WorkPool pool(3);
  for (const size_t max_threads : {size_t{0}, size_t{2}, size_t{1}}) {
    SCOPED_TRACE("max_threads " + std::to_string(max_threads));
    Tally t;
    tally = &t;
    pool.for_each_with<Scratch>(20000, max_threads, [&](size_t i, Scratch& s) {
      t.wrong_thread += s.thread != std::this_thread::get_id();
      ++s.used;
      s.buffer.resize(1 + i % 64);
    });
    const int limit = max_threads == 0 ? static_cast<int>(pool.concurrency()) : static_cast<int>(max_threads);
    EXPECT_GE(t.made.load(), 1);
    EXPECT_LE(t.made.load(), limit);
    EXPECT_EQ(static_cast<size_t>(t.made.load()), t.threads.size()) << "a thread made two";
    EXPECT_EQ(t.ended.load(), t.made.load()) << "states outlive the call";
    EXPECT_EQ(t.used.load(), 20000u);
    EXPECT_EQ(t.wrong_thread.load(), 0);
  }
}

// The shared pool gives a call as many threads as its caller has cores at
// the time: one on one core, two once a second is allowed.
TEST(WorkPool, SharedPoolFollowsTheCoresOfTheCall) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core";
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c) {
    if (CPU_ISSET(c, &all)) cores.push_back(c);
  }
  std::jthread([&] {
    WorkPool& shared = WorkPool::shared();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cores[0], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(shared.concurrency(), 1u);
    const auto caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    shared.for_each(1000, 0, [&](size_t) { elsewhere += std::this_thread::get_id() != caller; });
    EXPECT_EQ(elsewhere.load(), 0);

    CPU_SET(cores[1], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(shared.concurrency(), 2u);
    std::atomic<unsigned> arrived{0};
    shared.for_each(2, 0, [&](size_t) {
      ++arrived;
      // Each waits for the other: only two threads at once get through.
      ASSERT_TRUE(eventually([&] { return arrived == 2; }));
    });
  }).join();
}

// Column bands go one unbroken run to a thread: neighbouring bands on
// different threads share cache lines on every row. Rows still go in
// smaller pieces, so a slowed thread leaves its share to the others.
TEST(WorkPool, ColumnBandsGoOneRunToAThreadAndRowsInPieces) {
  struct Case {
    int64_t first, end;
    uint64_t pixels;
  };
  const uint64_t large = orvel_base::kThreadedPixels * 16;
  const unsigned threads = WorkPool::shared().concurrency();
  for (const Case c : {Case{0, 1, large}, Case{0, 3, large}, Case{5, 21, large}, Case{0, 1000, large},
                       Case{0, 1000, orvel_base::kThreadedPixels - 1}}) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.end << " over " << c.pixels << " px");
    const auto runs = [&](auto split) {
      std::mutex m;
      std::vector<std::pair<int64_t, int64_t>> got;
      split(c.first, c.end, c.pixels, [&](int64_t a, int64_t b) {
        std::lock_guard lock(m);
        got.emplace_back(a, b);
      });
      std::sort(got.begin(), got.end());
      // Every index once, in order.
      int64_t at = c.first, longest = 0;
      for (const auto& [a, b] : got) {
        EXPECT_EQ(a, at);
        EXPECT_LT(a, b);
        longest = std::max(longest, b - a);
        at = b;
      }
      EXPECT_EQ(at, c.end);
      return std::pair{got.size(), longest};
    };
    const auto [band_runs, longest_band_run] = runs(orvel_base::for_column_bands);
    const size_t row_runs = runs(orvel_base::for_rows).first;
    if (c.pixels < orvel_base::kThreadedPixels || threads == 1) {
      EXPECT_EQ(band_runs, 1u);
      EXPECT_EQ(row_runs, 1u);
      continue;
    }
    // No more runs than threads, and none longer than an even share.
    const int64_t count = c.end - c.first;
    EXPECT_LE(band_runs, threads);
    EXPECT_LE(longest_band_run, (count + threads - 1) / threads);
    if (count >= int64_t{threads} * 4) {
      EXPECT_GE(row_runs, size_t{threads} * 4);
    }
  }
}

// A pool a movie owns: while every thread of the shared pool is held, its
// helpers still work through a picture together with the caller, and idle
// they sleep until the next one.
TEST(WorkPool, AnOwnedPoolWorksBesideTheSharedOneAndSleepsWhenIdle) {
  WorkPool& shared = WorkPool::shared();
  std::latch release(1);
  std::atomic<unsigned> held{0};
  std::jthread screenshot([&] {
    shared.for_each(shared.concurrency(), 0, [&](size_t) {
      ++held;
      release.wait();
    });
  });
  ASSERT_TRUE(eventually([&] { return held == shared.concurrency(); }));

  WorkPool own(3, "orvel-test-own");
  const auto caller = std::this_thread::get_id();
  std::atomic<unsigned> arrived{0};
  std::mutex lock;
  std::vector<std::string> helper_names;
  own.for_each(own.concurrency(), 0, [&](size_t) {
    ++arrived;
    // Each band waits for the others: only all four threads at once get through.
    ASSERT_TRUE(eventually([&] { return arrived == own.concurrency(); }));
    if (std::this_thread::get_id() == caller) return;
    std::lock_guard l(lock);
    helper_names.push_back(this_thread_name());
  });
  EXPECT_EQ(helper_names, std::vector<std::string>(3, "orvel-test-own"));
  release.count_down();
  screenshot.join();

  const auto helpers = threads_named("orvel-test-own");
  ASSERT_EQ(helpers.size(), 3u);
  ASSERT_TRUE(eventually([&] {
    for (const auto& id : helpers) {
      if (!asleep(id)) return false;
    }
    return true;
  }));
  std::vector<long> before;
  for (const auto& id : helpers) before.push_back(sleeps_of(id));
  std::this_thread::sleep_for(500ms);
  for (size_t i = 0; i < helpers.size(); ++i)
    EXPECT_EQ(sleeps_of(helpers[i]), before[i]) << "woke while idle";
}

// ---- JobPool -----------------------------------------------------------------

TEST(JobPool, RunsEveryJobOnceOnAtMostItsNamedThreads) {
  JobPool pool("orvel-test-jobs", 3);
  std::latch release(1);
  std::atomic<int> running{0}, peak{0}, done{0}, misnamed{0};
  for (int i = 0; i < 10; ++i) {
    pool.start([&] {
      const int now = ++running;
      for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
      }
      misnamed += this_thread_name() != "orvel-test-jobs";
      release.wait();
      --running;
      ++done;
    });
  }
  ASSERT_TRUE(eventually([&] { return running == 3; }));
  EXPECT_EQ(pool.busy_threads(), 3u);
  EXPECT_EQ(done.load(), 0);
  EXPECT_FALSE(pool.wait_for_done(20ms));
  release.count_down();
  EXPECT_TRUE(pool.wait_for_done(60s));
  EXPECT_EQ(done.load(), 10);
  EXPECT_EQ(peak.load(), 3);
  EXPECT_EQ(misnamed.load(), 0);
  EXPECT_EQ(pool.busy_threads(), 0u);
  EXPECT_EQ(threads_named("orvel-test-jobs").size(), 3u);
}

TEST(JobPool, AHeldJobLeavesTheNextRunning) {
  JobPool pool("orvel-test-jobs", 2);
  std::latch release(1);
  std::atomic<bool> second{false};
  pool.start([&] { release.wait(); });
  pool.start([&] { second = true; });
  EXPECT_TRUE(eventually([&] { return second.load(); }));
  EXPECT_EQ(pool.busy_threads(), 1u);
  release.count_down();
  EXPECT_TRUE(pool.wait_for_done());
}

TEST(JobPool, AJobThatThrowsEndsOnlyItself) {
  JobPool pool("orvel-test", 1);
  std::atomic<int> ran{0};
  pool.start([] { throw std::runtime_error("a decode ran out"); });
  pool.start([] { throw 3; });
  pool.start([&] { ++ran; });
  EXPECT_TRUE(pool.wait_for_done(std::chrono::seconds(30)));
  EXPECT_EQ(ran.load(), 1);
}

TEST(JobPool, OneThreadRunsJobsInTheOrderStarted) {
  JobPool pool("orvel-test-jobs", 1);
  std::vector<int> order;  // only ever touched by the pool's one thread
  for (int i = 0; i < 100; ++i) pool.start([&, i] { order.push_back(i); });
  ASSERT_TRUE(pool.wait_for_done());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(JobPool, JobsStartedFromManyThreadsAllRunAndTheEndWaitsForThem) {
  std::atomic<int> runs{0};
  {
    JobPool pool("orvel-test-jobs", 3);
    std::vector<std::jthread> starters;
    for (int s = 0; s < 4; ++s) {
      starters.emplace_back([&] {
        for (int i = 0; i < 250; ++i) pool.start([&] { ++runs; });
      });
    }
  }
  EXPECT_EQ(runs.load(), 1000);
}

TEST(JobPool, IdleThreadsEndAndNewOnesComeForTheNextJob) {
  JobPool pool("orvel-test-idle", 2, 50ms);
  std::latch release(1);
  std::atomic<int> started{0};
  for (int i = 0; i < 2; ++i) {
    pool.start([&] {
      ++started;
      release.wait();
    });
  }
  ASSERT_TRUE(eventually([&] { return started == 2; }));
  EXPECT_EQ(threads_named("orvel-test-idle").size(), 2u);
  release.count_down();
  ASSERT_TRUE(pool.wait_for_done());
  ASSERT_TRUE(eventually([] { return threads_named("orvel-test-idle").empty(); }));

  std::atomic<bool> ran{false};
  pool.start([&] { ran = true; });
  EXPECT_TRUE(pool.wait_for_done(60s));
  EXPECT_TRUE(ran);
}

}  // namespace
