#include "ui/background.hpp"

#include <pthread.h>

#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <algorithm>

namespace orvel_ui {

namespace {

// One held job must leave room for the rest, on one core as on many.
constexpr int kLeastWorkThreads = 4;
// Downloads and other open-ended waits are few at a time.
constexpr int kWaitThreads = 8;

void name_this_thread(const QByteArray& name) {
  thread_local QByteArray current;
  if (current == name) return;
  current = name;
  // At most 15 bytes reach the kernel.
  (void)pthread_setname_np(pthread_self(), name.left(15).constData());
}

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

Pool::Pool(const char* name, int threads) : name_(name) {
  pool_.setObjectName(QString::fromLatin1(name));
  pool_.setMaxThreadCount(threads);
}

void Pool::start(std::function<void()> job) {
  pool_.start([name = name_, job = std::move(job)] {
    name_this_thread(name);
    job();
  });
}

bool Pool::waitForDone(int ms) { return pool_.waitForDone(ms); }

int Pool::activeThreadCount() const { return pool_.activeThreadCount(); }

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

}  // namespace orvel_ui
