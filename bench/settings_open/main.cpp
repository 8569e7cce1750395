// Opens the settings window as the application does (`open_settings`) and
// times it from the call to the view's first painted frame, on whichever
// Qt platform the environment names (xcb under a test X server, offscreen
// otherwise). Each run closes the window again; a fresh view is built each
// time.
//
//   bench_settings_open [runs]
//
// Goal: first frame under 60 ms. The median and the slowest run are printed,
// and where the median run's time goes: building and showing the view (the
// call), the wait for the first frame after it, and the main thread's CPU
// time of the whole open (the rest is waiting for the X server).
#include <time.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/support/goals.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/settings/open_settings.hpp"
#include "ui/windows/settings/settings_view.hpp"

namespace {

using orvel_ui::WindowSlot;

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class FirstPaint : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char tmpl[] = "/tmp/glimara-bench-settings-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (home == nullptr) return 1;
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
  setenv("XDG_STATE_HOME", (std::string(home) + "/.state").c_str(), 1);
  if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qapp(argc, argv);
  orvel_ui::i18n::boot(std::string("en-US"));
  orvel_app::settings::Settings st;
  st.general.locale = "en-US";
  orvel_ui::AppState app(st, nullptr);
  orvel_ui::state::set_app_state(&app);

  std::vector<double> ms, call_ms, cpu_ms;
  for (int i = 0; i < runs; ++i) {
    FirstPaint probe;
    QElapsedTimer timer;
    timer.start();
    const double cpu_start = thread_cpu_ms();
    orvel_ui::windows::open_settings(app);
    call_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    QWidget* window = app.registry.registered(WindowSlot::Settings);
    auto* view = orvel_ui::windows::settings_window::settings_view_of(window);
    if (view == nullptr) return 1;
    view->installEventFilter(&probe);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (probe.painted || timer.elapsed() > 5000) loop.quit();
    });
    poll.start();
    loop.exec();
    ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    cpu_ms.push_back(thread_cpu_ms() - cpu_start);
    view->removeEventFilter(&probe);
    delete window;
    app.registry.forget(WindowSlot::Settings);
  }
  bench_goal::report(median(ms) < 60.0,
                     "settings first frame median %.1f ms, slowest %.1f ms over %d runs (< 60 ms)",
                     median(ms), *std::max_element(ms.begin(), ms.end()), runs);
  std::printf("settings_open: medians: open_settings %.1f ms, main-thread CPU %.1f ms\n", median(call_ms),
              median(cpu_ms));
  std::filesystem::remove_all(home);
  return 0;
}
