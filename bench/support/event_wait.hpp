// Waiting on the application's state the way its own event loop waits.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <chrono>
#include <functional>

namespace bench_util {

// Runs the Qt event loop until `done` holds; false after `timeout`. The loop
// blocks between events as the application's does, woken every millisecond
// to look at `done` again: a loop that spun would take a core from the work
// being timed.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  QTimer look;
  look.start(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace bench_util
