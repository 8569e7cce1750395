#include "ui/background.hpp"

#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <algorithm>
#include <string>

#include "ui/dlog.hpp"

namespace orvel_ui {

namespace {

// One held job must leave room for the rest, on one core as on many.
constexpr int kLeastWorkThreads = 4;
// Downloads and other open-ended waits are few at a time.
constexpr int kWaitThreads = 8;

// Both pools live as long as the process, so a job still running at exit
// never finds its pool gone; the application's end waits for them as it
// waits for Qt's own pool, so no job outlives the objects it works on.
void wait_at_application_end() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) return;
  // Once per application object: a test may make a new one.
  static QPointer<QCoreApplication> registered;
  if (registered == app) return;
  registered = app;
  qAddPostRoutine([] {
    work_pool().waitForDone();
    wait_pool().waitForDone();
  });
}

}  // namespace

Pool::Pool(const char* name, int threads) : jobs_(name, static_cast<unsigned>(std::max(threads, 1))) {}

bool Pool::waitForDone(int ms) {
  if (ms < 0) return jobs_.wait_for_done();
  return jobs_.wait_for_done(std::chrono::milliseconds(ms));
}

Pool& work_pool() {
  static Pool* pool = new Pool("glimara-work", std::max(kLeastWorkThreads, QThread::idealThreadCount()));
  wait_at_application_end();
  return *pool;
}

Pool& wait_pool() {
  static Pool* pool = new Pool("glimara-wait", kWaitThreads);
  wait_at_application_end();
  return *pool;
}

Pool& desktop_pool() {
  // Not waited for at the end: each call ends at its limit on its own.
  static Pool* pool = new Pool("glimara-desk", 1);
  return *pool;
}

namespace detail {

void log_failed_job(const char* why) { dlog::log(std::string("background job failed: ") + why); }

}  // namespace detail

}  // namespace orvel_ui
