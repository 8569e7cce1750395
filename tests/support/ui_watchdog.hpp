// Watches on the UI thread for a test, which fails when the UI thread did
// not process events for `limit` (a window frozen on a file system, a
// process or a bus).
//
// UiWatchdog, for the program's parts run in the test's own process: a
// timer of that thread beats every few milliseconds, another thread notes
// the longest stretch without a beat. The test waits as a user's session
// does, processing events (QTest::qWaitFor), so that only the program's own
// waits count.
//
// ProcessUiWatchdog, for the real program a test drives from outside: the
// program's main thread is looked at through /proc every 10 ms. What counts
// is the thread's own progress, not the wall clock alone, so that a loaded
// machine (a thread that is ready but not given a core) fails nothing:
//   - a stretch begins when the thread is seen outside its event loop's
//     wait (poll and its kin) and ends when it is seen back in it;
//   - its length is the CPU time the thread spent in it, plus the time it
//     was seen blocked in a call of another kind (a file system, waitpid, a
//     lock, a bus's socket): time spent waiting for a core is not counted.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace test_support {

class UiWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit UiWatchdog(std::chrono::milliseconds limit = std::chrono::milliseconds(500),
                      std::string what = "the UI thread")
      : limit_(limit), what_(std::move(what)) {
    beat_.store(now_ms(), std::memory_order_relaxed);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const int64_t now = now_ms();
      note(now - beat_.exchange(now, std::memory_order_relaxed));
    });
    timer_.start();
    watcher_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        stop_cv_.wait_for(lock, std::chrono::milliseconds(20));
        note(now_ms() - beat_.load(std::memory_order_relaxed));
      }
    });
  }
  UiWatchdog(const UiWatchdog&) = delete;
  UiWatchdog& operator=(const UiWatchdog&) = delete;
  ~UiWatchdog() {
    timer_.stop();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    watcher_.join();
    EXPECT_LT(longest_ms(), limit_.count()) << what_ << " processed no events for " << longest_ms() << " ms";
  }

  // The longest stretch so far in which the UI thread processed no events.
  int64_t longest_ms() const { return longest_.load(std::memory_order_relaxed); }
  // Starts the count again: a stretch the test itself blocks (setting up
  // the desktop it reads) is not the program's.
  void restart() {
    beat_.store(now_ms(), std::memory_order_relaxed);
    longest_.store(0, std::memory_order_relaxed);
  }

 private:
  static int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }
  void note(int64_t gap) {
    int64_t seen = longest_.load(std::memory_order_relaxed);
    while (gap > seen && !longest_.compare_exchange_weak(seen, gap, std::memory_order_relaxed)) {
    }
  }

  const std::chrono::milliseconds limit_;
  const std::string what_;
  QTimer timer_;
  std::atomic<int64_t> beat_{0};
  std::atomic<int64_t> longest_{0};
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread watcher_;
};

class ProcessUiWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProcessUiWatchdog(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(500),
                             std::string what = "the program's UI thread")
      : limit_(limit),
        what_(std::move(what)),
        task_("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid)) {
    watcher_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        lock.unlock();
        look();
        lock.lock();
        stop_cv_.wait_for(lock, std::chrono::milliseconds(10));
      }
    });
  }
  ProcessUiWatchdog(const ProcessUiWatchdog&) = delete;
  ProcessUiWatchdog& operator=(const ProcessUiWatchdog&) = delete;
  ~ProcessUiWatchdog() {
    stop();
    EXPECT_LT(longest_ms(), limit_.count())
        << what_ << " was held " << longest_ms() << " ms outside its event loop (" << worst() << ")";
  }

  // Ends the watch (before the program is told to end: its quit is not
  // counted).
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    stop_cv_.notify_all();
    watcher_.join();
  }
  int64_t longest_ms() const { return longest_.load(); }
  // Where the longest stretch was spent: a call's number, or the CPU.
  std::string worst() const {
    std::lock_guard lock(worst_mutex_);
    return worst_;
  }
  // Starts the count again (a stretch the test's own setting up caused).
  void restart() {
    std::lock_guard lock(worst_mutex_);
    longest_.store(0);
    in_stretch_ = false;
  }

 private:
  // The calls an event loop waits in: x86-64 and aarch64 numbers.
  static bool event_loop_wait(long call) {
#if defined(__x86_64__)
    return call == 7 || call == 23 || call == 232 || call == 270 || call == 271 || call == 281 || call == 441;
#else
    return call == 72 || call == 73 || call == 22 || call == 441;
#endif
  }

  void look() {
    std::ifstream stat_file(task_ + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return;  // the program has ended
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    char state = '?';
    fields >> state;
    long long utime = 0;
    long long stime = 0;
    for (int i = 4; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double cpu_ms = static_cast<double>(utime + stime) * tick_ms;
    std::ifstream call_file(task_ + "/syscall");
    std::string call_line;
    std::getline(call_file, call_line);
    long call = -2;  // unknown: the file cannot be read here
    if (call_line.starts_with("running")) {
      call = -1;
    } else if (!call_line.empty()) {
      call = std::strtol(call_line.c_str(), nullptr, 10);
    }
    const auto now = Clock::now();
    // Without the call, a thread asleep (S) counts as waiting in its loop,
    // and only the uninterruptible waits of a file system (D) are seen.
    const bool idle = call >= 0 ? event_loop_wait(call) : (call == -2 && state == 'S');
    std::lock_guard lock(worst_mutex_);
    if (idle) {
      in_stretch_ = false;
      return;
    }
    const bool blocked = call >= 0 || state == 'D';
    if (!in_stretch_) {
      in_stretch_ = true;
      stretch_cpu_ms_ = cpu_ms;
      stretch_blocked_ms_ = 0;
    } else if (last_blocked_) {
      stretch_blocked_ms_ += std::chrono::duration<double, std::milli>(now - last_seen_).count();
    }
    last_seen_ = now;
    last_blocked_ = blocked;
    const auto length = static_cast<int64_t>(cpu_ms - stretch_cpu_ms_ + stretch_blocked_ms_);
    if (length > longest_.load()) {
      longest_.store(length);
      worst_ = blocked
                   ? "blocked in call " + (call >= 0 ? std::to_string(call) : std::string("of a file system"))
                   : std::string("on the CPU");
    }
  }

  const std::chrono::milliseconds limit_;
  const std::string what_;
  const std::string task_;
  std::atomic<int64_t> longest_{0};
  mutable std::mutex worst_mutex_;
  std::string worst_ = "nowhere";
  bool in_stretch_ = false;
  bool last_blocked_ = false;
  double stretch_cpu_ms_ = 0;
  double stretch_blocked_ms_ = 0;
  Clock::time_point last_seen_{};
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace test_support
