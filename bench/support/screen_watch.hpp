// The whole way of one input to what the X server shows: a thread of its
// own, on a core of its own where one is free, sends an XTest motion (or a
// click) and reads a region of the root window with GetImage (a large one
// as lines across it), every 0.1 ms, until its pixels differ from what they
// were just before. The application runs its
// event loop on the main thread meanwhile; the figure ends when the
// changed pixels are on the server, the flush of the window's backing store
// included.
//
// A hand does not wait for the screen: `paced` sends a row of inputs at a
// steady pace and records every change of the region while they go, for
// the caller to tell which input each picture shows (`paced_latencies`).
#pragma once

#include <sched.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QRect>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench/support/bench_util.hpp"

namespace bench_util {

class ScreenWatch {
 public:
  enum class Input { Motion, Click };

  // `core`: where the watching thread runs (none: anywhere allowed).
  explicit ScreenWatch(std::optional<int> core)
      : conn_(xcb_connect(nullptr, nullptr)),
        root_(xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root),
        thread_([this, core] { run(core); }) {}
  ~ScreenWatch() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    xcb_disconnect(conn_);
  }
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  // Milliseconds from the input at `at` (root pixels) to a change of the
  // pixels of `region` (root pixels) on the server, with the Qt event loop
  // run on the calling thread meanwhile; none when nothing changed within
  // `limit`.
  std::optional<double> measure(Input input, QPoint at, QRect region,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    {
      std::lock_guard lock(mutex_);
      job_ = Job{input, at, region, limit};
      done_ = false;
    }
    wake_.notify_all();
    // Blocks between events as the application's own loop does: a loop that
    // spun here would take a core from the work being timed.
    while (!done_.load())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    std::lock_guard lock(mutex_);
    return result_;
  }

  // The pixels of `region` now (BGRX rows), read on this connection.
  std::vector<uint8_t> pixels(QRect region) {
    std::lock_guard lock(conn_mutex_);
    return grab(region);
  }

  xcb_connection_t* connection() const { return conn_; }

  // One input of a paced row: a motion to `at` (a held button drags), or a
  // click there.
  struct Step {
    Input input;
    QPoint at;
  };
  // A change of the region seen during a paced row: when, from the first
  // input, and what the region showed.
  struct Seen {
    double ms;
    std::vector<uint8_t> pixels;
  };
  struct PacedRow {
    std::vector<double> sent_ms;  // each input's sending, from the first's
    std::vector<Seen> seen;
  };

  // Sends `steps` one every `interval`, whatever the application does, and
  // records every change of `region` until `tail` after the last; the Qt
  // event loop runs on the calling thread meanwhile.
  PacedRow paced(std::vector<Step> steps, std::chrono::milliseconds interval, QRect region,
                 std::chrono::milliseconds tail = std::chrono::milliseconds(1500)) {
    {
      std::lock_guard lock(mutex_);
      paced_job_ = PacedJob{std::move(steps), interval, region, tail};
      done_ = false;
    }
    wake_.notify_all();
    while (!done_.load())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    std::lock_guard lock(mutex_);
    return std::move(paced_result_);
  }

  // XTest input on the watch's own connection, untimed.
  void move(QPoint at) {
    std::lock_guard lock(conn_mutex_);
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<int16_t>(at.x()),
                        static_cast<int16_t>(at.y()), 0);
    xcb_flush(conn_);
  }
  void button(bool down) {
    std::lock_guard lock(conn_mutex_);
    xcb_test_fake_input(conn_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
    xcb_flush(conn_);
  }

 private:
  struct Job {
    Input input;
    QPoint at;
    QRect region;
    std::chrono::milliseconds limit;
  };

  struct PacedJob {
    std::vector<Step> steps;
    std::chrono::milliseconds interval;
    QRect region;
    std::chrono::milliseconds tail;
  };

  void send(const Step& step) {
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        static_cast<int16_t>(step.at.x()), static_cast<int16_t>(step.at.y()), 0);
    if (step.input == Input::Click) {
      xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xcb_flush(conn_);
  }

  PacedRow run_paced(const PacedJob& job) {
    using Clock = std::chrono::steady_clock;
    PacedRow row;
    std::lock_guard lock(conn_mutex_);
    std::vector<uint8_t> last = sample(job.region);
    const auto t0 = Clock::now();
    const auto ms_of = [&](Clock::time_point t) {
      return std::chrono::duration<double, std::milli>(t - t0).count();
    };
    const auto end = t0 + job.interval * static_cast<int>(job.steps.size()) + job.tail;
    size_t next = 0;
    while (Clock::now() < end) {
      if (next < job.steps.size() && Clock::now() >= t0 + job.interval * static_cast<int>(next)) {
        row.sent_ms.push_back(ms_of(Clock::now()));
        send(job.steps[next++]);
      }
      std::vector<uint8_t> now = sample(job.region);
      if (now != last) {
        row.seen.push_back({ms_of(Clock::now()), now});
        last = std::move(now);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return row;
  }

  std::vector<uint8_t> grab(QRect r) {
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(r.x()),
                      static_cast<int16_t>(r.y()), static_cast<uint16_t>(r.width()),
                      static_cast<uint16_t>(r.height()), ~0u),
        nullptr);
    std::vector<uint8_t> out;
    if (reply) {
      const uint8_t* d = xcb_get_image_data(reply);
      out.assign(d, d + xcb_get_image_data_length(reply));
      std::free(reply);
    }
    return out;
  }

  // What the job's region looks like now, for telling a change: a small
  // region whole; a large one as 12 rows and 12 columns across it, as
  // reading megabytes on every poll would take the cores from the work
  // being timed (with no core of its own the watch shares them).
  std::vector<uint8_t> sample(QRect r) {
    constexpr int kWhole = 256 * 256;
    constexpr int kLines = 12;
    if (r.width() * r.height() <= kWhole) return grab(r);
    std::vector<xcb_get_image_cookie_t> asked;
    for (int i = 0; i < kLines; ++i) {
      const int y = r.y() + (2 * i + 1) * r.height() / (2 * kLines);
      const int x = r.x() + (2 * i + 1) * r.width() / (2 * kLines);
      asked.push_back(xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(r.x()),
                                    static_cast<int16_t>(y), static_cast<uint16_t>(r.width()), 1, ~0u));
      asked.push_back(xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(x),
                                    static_cast<int16_t>(r.y()), 1, static_cast<uint16_t>(r.height()), ~0u));
    }
    std::vector<uint8_t> out;
    for (const auto& cookie : asked) {
      if (xcb_get_image_reply_t* reply = xcb_get_image_reply(conn_, cookie, nullptr)) {
        const uint8_t* d = xcb_get_image_data(reply);
        out.insert(out.end(), d, d + xcb_get_image_data_length(reply));
        std::free(reply);
      }
    }
    return out;
  }

  void run(std::optional<int> core) {
    if (core) pin_to({*core});
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || job_.has_value() || paced_job_.has_value(); });
        if (quit_) return;
        if (paced_job_) {
          PacedJob paced = *std::exchange(paced_job_, std::nullopt);
          lock.unlock();
          PacedRow row = run_paced(paced);
          lock.lock();
          paced_result_ = std::move(row);
          done_ = true;
          QMetaObject::invokeMethod(
              QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
          continue;
        }
        job = *std::exchange(job_, std::nullopt);
      }
      std::optional<double> ms;
      {
        std::lock_guard lock(conn_mutex_);
        const std::vector<uint8_t> before = sample(job.region);
        const auto t0 = std::chrono::steady_clock::now();
        xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                            static_cast<int16_t>(job.at.x()), static_cast<int16_t>(job.at.y()), 0);
        if (job.input == Input::Click) {
          xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
          xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        xcb_flush(conn_);
        while (std::chrono::steady_clock::now() - t0 < job.limit) {
          if (sample(job.region) != before) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            break;
          }
          // A breath between reads: each read is work for the X server too.
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      }
      {
        std::lock_guard lock(mutex_);
        result_ = ms;
      }
      done_ = true;
      // Wakes the event loop that waits in measure().
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    }
  }

  xcb_connection_t* conn_;
  xcb_window_t root_ = 0;
  std::mutex conn_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> job_;
  std::optional<double> result_;
  std::optional<PacedJob> paced_job_;
  PacedRow paced_result_;
  std::atomic<bool> done_{false};
  bool quit_ = false;
  std::thread thread_;
};

// Per input of a paced row, milliseconds from its sending to the first
// picture on the screen that shows it or a later input; none for an input
// nothing after it reached. `shown[i]` is what input i leaves on the screen
// once the application has caught up (read beforehand). Each change seen is
// taken for the state it is nearest to, and pictures follow their inputs in
// order: one that matches an input older than the last shown is stale.
inline std::vector<std::optional<double>> paced_latencies(const ScreenWatch::PacedRow& row,
                                                          const std::vector<std::vector<uint8_t>>& shown) {
  const size_t n = std::min(row.sent_ms.size(), shown.size());
  std::vector<std::optional<double>> out(n);
  const auto distance = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return std::numeric_limits<uint64_t>::max();
    uint64_t d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += static_cast<uint64_t>(std::abs(int{a[i]} - int{b[i]}));
    return d;
  };
  size_t reached = 0;  // inputs before this one have been shown
  for (const ScreenWatch::Seen& seen : row.seen) {
    // The inputs sent by then.
    size_t sent = 0;
    while (sent < n && row.sent_ms[sent] <= seen.ms) ++sent;
    if (sent == 0) continue;
    // The nearest of the states those inputs leave; of equals the earliest,
    // so that no input is taken as shown before it was.
    size_t best = n;
    uint64_t best_d = std::numeric_limits<uint64_t>::max();
    for (size_t j = reached == 0 ? 0 : reached - 1; j < sent; ++j) {
      const uint64_t d = distance(seen.pixels, shown[j]);
      if (d < best_d) best = j, best_d = d;
    }
    if (best == n || best + 1 <= reached) continue;
    for (size_t i = reached; i <= best; ++i) out[i] = seen.ms - row.sent_ms[i];
    reached = best + 1;
  }
  return out;
}

// Median and the given percentile of `v` (sorted here); 0 for none.
inline double percentile_of(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace bench_util
