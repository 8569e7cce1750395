// A watch on the UI thread for a test: a timer of that thread beats every
// few milliseconds, another thread notes the longest stretch without a beat,
// and the test fails when the UI thread did not process events for
// `limit` (a window frozen on a file system, a process or a bus). The test
// waits as a user's session does, processing events (QTest::qWaitFor), so
// that only the program's own waits count.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

}  // namespace test_support
