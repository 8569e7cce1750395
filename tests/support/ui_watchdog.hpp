// Watches on the UI thread for a test, which fails when the UI thread did
// not process events for `limit` (a window frozen on a file system, a
// process or a bus).
//
// UiWatchdog, for the program's parts run in the test's own process: a
// timer of that thread beats every few milliseconds, another thread notes
// the longest stretch without a beat. The test waits as a user's session
// does, processing events (QTest::qWaitFor), so that only the program's own
// waits count. What the thread spent ready to run but waiting for a core
// (the kernel's schedstat of the thread says how long) is taken out of a
// stretch: on a loaded machine that is the machine's, not the program's.
//
// ProcessUiWatchdog, for the real program a test drives from outside: the
// program's main thread is looked at through /proc every 10 ms, and what
// counts is one call the thread is held in, outside its event loop's wait
// (poll and its kin): a file system, waitpid, a lock, a sleep, a bus's
// socket. The stretch is the time the thread was seen in that very call
// (the same call with the same arguments), so that a loaded machine, where
// a thread ready to run waits for a core, fails nothing. Work on the CPU is
// not counted: from outside, a busy loop turning through its events (a take
// starting, windows opening) looks the same as one frozen in a computation,
// and the in-process UiWatchdog is the check for the latter.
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
#include <string>
#include <thread>

namespace test_support {

class UiWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit UiWatchdog(std::chrono::milliseconds limit = std::chrono::milliseconds(500),
                      std::string what = "the UI thread")
      : limit_(limit), what_(std::move(what)), ui_thread_(::gettid()) {
    restart();
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const int64_t now = now_ms();
      const int64_t waited = waited_ms();
      note(now - beat_.exchange(now, std::memory_order_relaxed) -
           (waited - beat_waited_.exchange(waited, std::memory_order_relaxed)));
    });
    timer_.start();
    watcher_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        stop_cv_.wait_for(lock, std::chrono::milliseconds(20));
        note(now_ms() - beat_.load(std::memory_order_relaxed) -
             (waited_ms() - beat_waited_.load(std::memory_order_relaxed)));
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
    beat_waited_.store(waited_ms(), std::memory_order_relaxed);
    beat_.store(now_ms(), std::memory_order_relaxed);
    longest_.store(0, std::memory_order_relaxed);
  }

 private:
  static int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }
  // How long the UI thread has waited for a core, in all; 0 where the
  // system does not say.
  int64_t waited_ms() const {
    std::ifstream stat("/proc/self/task/" + std::to_string(ui_thread_) + "/schedstat");
    long long on_cpu = 0, waiting_ns = 0;
    if (!(stat >> on_cpu >> waiting_ns)) return 0;
    return waiting_ns / 1'000'000;
  }
  void note(int64_t gap) {
    int64_t seen = longest_.load(std::memory_order_relaxed);
    while (gap > seen && !longest_.compare_exchange_weak(seen, gap, std::memory_order_relaxed)) {
    }
  }

  const std::chrono::milliseconds limit_;
  const std::string what_;
  QTimer timer_;
  const pid_t ui_thread_;
  std::atomic<int64_t> beat_{0};
  std::atomic<int64_t> beat_waited_{0};  // waited_ms() at the last beat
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
    if (checked_) {
      EXPECT_LT(longest_ms(), limit_.count())
          << what_ << " was held " << longest_ms() << " ms outside its event loop (" << worst() << ")";
    }
  }
  // Ends the watch without its check, for a test of the watch itself: the
  // longest stretch seen.
  int64_t end_unchecked() {
    checked_ = false;
    stop();
    return longest_ms();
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
  // Where the longest stretch was spent: a call's number.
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
    if (close == std::string::npos || close + 2 >= stat.size()) return;  // the program has ended
    const char state = stat[close + 2];
    std::ifstream call_file(task_ + "/syscall");
    std::string call_line;
    std::getline(call_file, call_line);
    long call = -1;  // running, or the file cannot be read here
    if (!call_line.empty() && !call_line.starts_with("running"))
      call = std::strtol(call_line.c_str(), nullptr, 10);
    // Without the call, only the uninterruptible waits of a file system (D)
    // are seen.
    const bool held = call >= 0 ? !event_loop_wait(call) : state == 'D';
    const std::string where = call >= 0 ? call_line : std::string(held ? "D" : "");
    const auto now = Clock::now();
    std::lock_guard lock(worst_mutex_);
    if (!held) {
      in_stretch_ = false;
      return;
    }
    if (!in_stretch_ || where != stretch_call_) {
      in_stretch_ = true;
      stretch_call_ = where;
      stretch_since_ = now;
      return;
    }
    const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(now - stretch_since_).count();
    if (length > longest_.load()) {
      longest_.store(length);
      worst_ = call >= 0 ? "held in call " + std::to_string(call) : std::string("held in a file system");
    }
  }

  const std::chrono::milliseconds limit_;
  const std::string what_;
  const std::string task_;
  std::atomic<int64_t> longest_{0};
  bool checked_ = true;
  mutable std::mutex worst_mutex_;
  std::string worst_ = "nowhere";
  bool in_stretch_ = false;
  std::string stretch_call_;
  Clock::time_point stretch_since_{};
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace test_support
