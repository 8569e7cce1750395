// Times the capture control bar:
//   - from the show-bar step (spawning the bar window) to the bar's first
//     painted frame;
//   - one re-sync of an open bar on an AppState change;
//   - one 50 ms tick when nothing changed.
// Medians of 50 runs (or the count given). Runs on $DISPLAY when one is set,
// else on the offscreen platform.
//
//   bench_bar_open [runs]
//
// Goals: under 30 ms to show, under 1 ms per re-sync, a quiet tick costs
// next to nothing.
#include <QtCore/QEvent>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/event_wait.hpp"
#include "bench/support/goals.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace ccb = orvel_ui::windows::capture_control_bar;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir home;
  setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit().constData(), 1);
  setenv("XDG_STATE_HOME", (home.path() + "/.state").toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  orvel_app::settings::Settings settings;
  settings.advanced.recordings_folder = (home.path() + "/Recordings").toStdString();
  orvel_ui::AppState state(settings, nullptr);
  orvel_ui::state::set_app_state(&state);

  std::vector<double> show_ms, sync_ms, tick_us;
  for (int i = 0; i < runs + 1; ++i) {
    PaintWatch watch;
    auto t0 = Clock::now();
    ccb::CaptureControlBarView* bar = ccb::spawn_capture_control_bar(state);
    if (!bar) {
      std::fprintf(stderr, "the bar did not open\n");
      return 1;
    }
    bar->installEventFilter(&watch);
    bench_util::process_until([&] { return watch.painted; }, std::chrono::seconds(5));
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i > 0) show_ms.push_back(ms);  // the first run warms the caches
    // Re-syncs on a change: toggle a notice, which re-places nothing twice.
    for (int k = 0; k < 5 && i > 0; ++k) {
      state.warnings.bluetooth_mic = !state.warnings.bluetooth_mic;
      auto s0 = Clock::now();
      state.notify(orvel_ui::StateChange::Bar);
      sync_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
      QCoreApplication::processEvents();
    }
    for (int k = 0; k < 20 && i > 0; ++k) {
      auto s0 = Clock::now();
      bar->tick();
      tick_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s0).count());
    }
    bar->removeEventFilter(&watch);
    ccb::close_capture_control_bar(state, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  std::printf("platform %s, %d runs\n", qPrintable(QGuiApplication::platformName()), runs);
  bench_goal::report(median(show_ms) < 30.0, "show to first paint: median %.2f ms (< 30)", median(show_ms));
  bench_goal::report(median(sync_ms) < 1.0, "re-sync on a change: median %.3f ms (< 1)", median(sync_ms));
  std::printf("quiet tick: median %.2f us\n", median(tick_us));
  orvel_ui::state::set_app_state(nullptr);
  return 0;
}
