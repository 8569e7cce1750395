// The queue of work that links start on files: two jobs run at once, eight
// wait in the order they came, and a link beyond those is refused with the
// busy toast; a waiting job whose receiver is gone never runs.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "support/gallery.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/link_jobs.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

using namespace orvel_ui::windows;
using namespace std::chrono_literals;

// Holds every job's work until opened.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_cv_.wait(lock, [&] { return opened_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
    }
    opened_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_cv_;
  bool opened_ = false;
};

bool pump_until(const auto& done, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

TEST(LinkJobs, TwoRunEightWaitInOrderAndTheNextIsRefusedWithAToast) {
  test_support::gallery::app();
  close_shot_toast();
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::mutex order_mutex;
  std::vector<int> started;   // job numbers as their work began
  std::vector<int> finished;  // job numbers as their continuations ran, on the UI thread
  QObject receiver;
  auto short_lived = std::make_unique<QObject>();

  auto job = [&](int n) -> link_jobs::Work {
    return [&, n]() -> std::function<void()> {
      const int now = ++running;
      for (int seen = most_at_once.load(); now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
      }
      {
        std::lock_guard lock(order_mutex);
        started.push_back(n);
      }
      gate.wait();
      --running;
      return [&, n] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        finished.push_back(n);
      };
    };
  };

  for (int n = 0; n < 10; ++n) {
    // Job 5 waits for a receiver that is gone before its turn comes.
    ASSERT_TRUE(link_jobs::submit(n == 5 ? short_lived.get() : &receiver, job(n))) << n;
  }
  EXPECT_EQ(link_jobs::running(), 2);
  EXPECT_EQ(link_jobs::waiting(), 8u);
  EXPECT_EQ(current_shot_toast(), nullptr);

  // The eleventh is refused and says so.
  EXPECT_FALSE(link_jobs::submit(&receiver, job(10)));
  ASSERT_NE(current_shot_toast(), nullptr);
  EXPECT_EQ(current_shot_toast()->message(), orvel_ui::i18n::t("shot-link-busy"));
  EXPECT_EQ(link_jobs::waiting(), 8u);

  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(order_mutex);
    return started.size() == 2;
  }));
  short_lived.reset();

  gate.open();
  ASSERT_TRUE(pump_until([&] { return link_jobs::running() == 0 && link_jobs::waiting() == 0; }));
  ASSERT_TRUE(pump_until([&] { return finished.size() == 9; }));
  EXPECT_LE(most_at_once.load(), 2);
  std::lock_guard lock(order_mutex);
  ASSERT_EQ(started.size(), 9u);
  EXPECT_LT(std::max(started[0], started[1]), 2) << "the first two submitted run first";
  std::sort(started.begin(), started.end());
  std::sort(finished.begin(), finished.end());
  const std::vector<int> ran = {0, 1, 2, 3, 4, 6, 7, 8, 9};
  EXPECT_EQ(started, ran) << "job 5 lost its receiver while waiting and never ran";
  EXPECT_EQ(finished, ran);
  close_shot_toast();
}

}  // namespace
