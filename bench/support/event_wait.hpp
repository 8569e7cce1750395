// Waiting on the application's state the way its own event loop waits.
#pragma once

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

}  // namespace bench_util
