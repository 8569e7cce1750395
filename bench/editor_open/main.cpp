// From a 3840 x 2160 capture whose after-capture action is Annotate to the
// editor's first painted frame that shows the shot: the after-capture
// dispatcher, the opening wait, the window, the display image scaled off the
// UI thread and the first canvas paint with it. Median of 20 runs (or the
// count given). Runs on $DISPLAY when one is set, else offscreen.
//
//   bench_editor_open [runs]
//
// Goal: under 120 ms, the 48 ms opening wait included.
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ui/shell/app_state.hpp"
#include "ui/windows/flows.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/wiring.hpp"
#include "ui/wiring.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvel_ui;
using namespace orvel_ui::windows;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

CapturedShot shot_4k() {
  constexpr uint32_t W = 3840, H = 2160;
  std::vector<uint8_t> px(size_t{W} * H * 4);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* p = &px[(size_t{y} * W + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
      p[3] = 255;
    }
  CapturedShot s;
  s.pixels = share_pixels(std::move(px));
  s.width = W;
  s.height = H;
  s.rect = {0, 0, W, H};
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir home;
  setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit().constData(), 1);
  setenv("XDG_STATE_HOME", (home.path() + "/.state").toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  wiring::TestDouble<WindowLayer> layer{make_window_layer()};
  wiring::TestDouble<WindowFlows> flows{make_window_flows()};
  wiring::TestDouble<CaptureServices> services{make_capture_services()};
  orvel_app::settings::Settings settings;
  settings.screenshot.save_dir = (home.path() + "/shots").toStdString();
  settings.screenshot.auto_save_to_file = false;
  settings.screenshot.auto_copy_to_clipboard = false;
  settings.screenshot.overlay_enabled = false;
  AppState state(settings, nullptr);
  state::set_app_state(&state);
  const CapturedShot shot = shot_4k();

  std::vector<double> open_ms;
  for (int i = 0; i < runs + 1; ++i) {
    state.pending_after_capture = AfterCaptureAction::Annotate;
    const auto t0 = Clock::now();
    dispatch_after_capture(state, shot);
    QElapsedTimer guard;
    guard.start();
    ShotAnnotateView* view = nullptr;
    while (guard.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (!view && !state.annotate_windows.empty())
        view = annotate_view_of(state.annotate_windows.back().data());
      if (view) {
        auto* canvas =
            dynamic_cast<shot_annotate::AnnotateCanvas*>(view->findChild<QWidget*>("shot-annotate-canvas"));
        if (canvas && canvas->picture_frames() > 0) break;
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!view) {
      std::fprintf(stderr, "no editor opened\n");
      return 1;
    }
    if (i > 0) open_ms.push_back(ms);  // the first run warms the caches
    close_shot_annotate(state, view->editor_id(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int k = 0; k < 20; ++k) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  std::printf("platform %s, %d runs\n", qPrintable(QGuiApplication::platformName()), runs);
  std::printf(
      "capture (Annotate) to first frame showing the shot: median %.1f ms (goal < 120, 48 ms wait "
      "included)\n",
      median(open_ms));
  state::set_app_state(nullptr);
  return 0;
}
