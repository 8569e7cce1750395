#include "ui/windows/shot_overlay/shot_memory.hpp"

#include <malloc.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

namespace orvel_ui::windows {

namespace {

// Buffers from 1 MB up (a 512 x 512 picture) are mapped on their own.
constexpr int kMmapThreshold = 1 << 20;
// Pool threads share these arenas instead of one arena each.
constexpr int kArenas = 4;
// Quiet time after the last large free before the trim runs.
constexpr int kTrimDelayMs = 1500;

}  // namespace

void tune_allocator_for_shots() {
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_ARENA_MAX, kArenas);
}

void release_freed_memory_soon() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  static QTimer* timer = [app] {
    auto* t = new QTimer(app);
    t->setSingleShot(true);
    t->setInterval(kTrimDelayMs);
    QObject::connect(t, &QTimer::timeout, app,
                     [] { QThreadPool::globalInstance()->start([] { malloc_trim(0); }); });
    return t;
  }();
  timer->start();
}

}  // namespace orvel_ui::windows
