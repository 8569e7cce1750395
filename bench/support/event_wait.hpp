// Waiting on the application's state the way its own event loop waits.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <chrono>
#include <functional>

namespace bench_util {

// Runs the Qt event loop until `done` holds; false after `timeout`. The loop
// blocks between events as the application's does, woken every millisecond
// to look at `done` again: a loop that spun would take a core from the work
// being timed. It is a real event loop, as the application's is, so that the
// windows and objects the work lets go of with deleteLater are deleted.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  const auto until = std::chrono::steady_clock::now() + timeout;
  bool held = false;
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) {
      held = true;
      loop.quit();
    } else if (std::chrono::steady_clock::now() > until) {
      loop.quit();
    }
  });
  look.start(1);
  loop.exec();
  return held;
}

// Handles events until `done` holds, sleeping between them as the
// application's loop does; false after `timeout`. Unlike pump_until it runs
// no nested loop: `done` is looked at after each batch of events, and a
// 1 ms timer wakes the wait. A spinning wait took a core from the X server
// and the window manager on two cores (openbox's pop-up: 16.5 ms against
// 11.3), and the editor's opening measured 30 ms slower under the nested loop.
inline bool process_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  QTimer look;
  look.start(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace bench_util
