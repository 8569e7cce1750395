// From the release that ends a 1280x720 drag in the area picker to the PNG
// offered on the clipboard, and to the first frame of the shot overlay, on a
// private 1920x1080 Xvfb with openbox; the drag is made through XTest. The
// median of 30 each. A kept box goes to the annotate editor; until that
// window exists the overlay takes its place here. The clipboard offers the
// PNG before it is encoded: a program pasting at that moment waits for the
// encoding, whose time is printed too. The overlay's hover backdrop is made
// on the thread pool after the window opens; the time until it is ready is
// printed beside the first frame.
//
// Usage: bench_capture_to_clipboard [runs]
// Goal: under 50 ms each.
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "support/bench_util.hpp"
#include "support/goals.hpp"
#include "support/picker_display.hpp"
#include "support/x_session.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/pixels.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/wiring.hpp"
#include "ui/wiring.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvel_ui;
using namespace orvel_ui::windows;

using bench_util::median;

// The end of the overlay's first paint (a zero timer set before the paint
// fires once the frame is drawn and flushed).
class OverlayFrame : public QObject {
 public:
  std::optional<Clock::time_point> done;
  bool armed = false;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (armed && e->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && w->window()->windowTitle() == QStringLiteral("Orvel Shot Overlay")) {
        armed = false;
        QTimer::singleShot(0, this, [this] { done = Clock::now(); });
      }
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  bench_util::PickerDisplay display;
  const auto& home = display.home;
  QApplication app(argc, argv);
  i18n::init("en-US");

  orvel_app::settings::Settings s;
  s.screenshot.takeover_prompted = true;
  s.screenshot.save_dir = (home / "shots").string();
  s.screenshot.auto_save_to_file = false;
  s.screenshot.auto_copy_to_clipboard = true;
  s.screenshot.overlay_enabled = true;
  s.screenshot.picker_dwell_ms = 0;
  AppState state(s, nullptr);
  state.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  state::set_app_state(&state);
  // A kept box asks for the annotate editor, which this build does not have
  // yet: the overlay stands in as the window that first shows the shot.
  std::optional<Clock::time_point> handed;
  WindowFlows flows = make_window_flows();
  flows.open_shot_annotate = [&handed](AppState* a, CapturedShot shot) {
    handed = Clock::now();
    if (a) open_shot_overlay(*a, std::move(shot));
  };
  wiring::install(make_window_layer());
  wiring::install(std::move(flows));
  wiring::install(make_capture_services());

  bench_util::Input x;
  OverlayFrame overlay;
  app.installEventFilter(&overlay);
  std::optional<Clock::time_point> offered;
  QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, [&] {
    const QMimeData* d = QApplication::clipboard()->mimeData();
    if (!offered && d && d->hasFormat("image/png")) offered = Clock::now();
  });

  constexpr int x0 = 200, y0 = 150, w = 1280, h = 720;
  std::vector<double> to_clipboard, to_overlay, to_presented, to_backdrop;
  for (int i = 0; i <= runs; ++i) {
    QApplication::clipboard()->setText("before");
    open_shot_area_picker_with(state, ShotPickMode::Capture);
    const bool ready = bench_util::pump_until(
        [&] {
          if (state.registry.list(WindowGroup::ShotAreaPickers).empty()) return false;
          for (auto& handle : state.registry.list(WindowGroup::ShotAreaPickers)) {
            auto* v = qobject_cast<ShotAreaPickerView*>(handle.data());
            if (!v || !v->has_still()) return false;
          }
          return true;
        },
        std::chrono::seconds(10));
    if (!ready) {
      std::fprintf(stderr, "capture_to_clipboard: the picker did not get its still\n");
      return 2;
    }
    auto* v =
        qobject_cast<ShotAreaPickerView*>(state.registry.list(WindowGroup::ShotAreaPickers).front().data());
    x.move(x0, y0);
    bench_util::pump_until([&] { return v->hover() && v->hover()->toPoint() == QPoint(x0, y0); },
                           std::chrono::seconds(5));
    x.button(true);
    bench_util::pump_until([&] { return v->dragging(); }, std::chrono::seconds(5));
    for (int k = 1; k <= 4; ++k) x.move(x0 + w * k / 4, y0 + h * k / 4);
    bench_util::pump_until([&] { return v->sel_end() && v->sel_end()->toPoint() == QPoint(x0 + w, y0 + h); },
                           std::chrono::seconds(5));
    offered.reset();
    overlay.done.reset();
    overlay.armed = true;
    handed.reset();
    x.sync();
    const auto t0 = Clock::now();
    x.button(false);
    if (!bench_util::pump_until([&] { return offered && overlay.done && handed; },
                                std::chrono::seconds(10))) {
      std::fprintf(stderr, "capture_to_clipboard: run %d: clipboard offer %s, overlay frame %s, shot %s\n", i,
                   offered ? "seen" : "missing", overlay.done ? "seen" : "missing",
                   state.latest_shot ? "presented" : "missing");
      for (QWidget* top : QApplication::topLevelWidgets())
        std::fprintf(stderr, "  window '%s' visible %d\n", top->windowTitle().toUtf8().constData(),
                     top->isVisible());
      return 2;
    }
    // The newest overlay's hover picture, ready off the UI thread.
    auto newest = [&]() -> ShotOverlayView* {
      const auto views = shot_overlay_views(state);
      return views.empty() ? nullptr : views.back();
    };
    if (!bench_util::pump_until([&] { return newest() && !newest()->backdrop().isNull(); },
                                std::chrono::seconds(10))) {
      std::fprintf(stderr, "capture_to_clipboard: run %d: the overlay's backdrop never came\n", i);
      return 2;
    }
    const auto backdrop_ready = Clock::now();
    if (i > 0) {
      to_backdrop.push_back(std::chrono::duration<double, std::milli>(backdrop_ready - t0).count());
      to_clipboard.push_back(std::chrono::duration<double, std::milli>(*offered - t0).count());
      to_overlay.push_back(std::chrono::duration<double, std::milli>(*overlay.done - t0).count());
      to_presented.push_back(std::chrono::duration<double, std::milli>(*handed - t0).count());
    }
    const auto shot = state.latest_shot.whole();
    if (!shot || shot->width != static_cast<uint32_t>(w) || shot->height != static_cast<uint32_t>(h)) {
      std::fprintf(stderr, "capture_to_clipboard: the shot is not %dx%d\n", w, h);
      return 2;
    }
    // Closed from within the event loop, as a click on their close buttons
    // would close them: a window closed from outside any loop is never
    // deleted, and the next shot's overlay would lay out every one of them.
    QTimer::singleShot(0, [] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowTitle().startsWith("Orvel Shot")) top->close();
      }
    });
    if (!bench_util::pump_until([&] { return shot_overlay_views(state).empty(); },
                                std::chrono::seconds(10))) {
      std::fprintf(stderr, "capture_to_clipboard: run %d: the overlay did not close\n", i);
      return 2;
    }
    bench_util::pump_until([] { return false; }, std::chrono::milliseconds(100));
  }
  const double c = median(to_clipboard), o = median(to_overlay);
  // The PNG encoding of such a shot alone, as the clipboard copy does it.
  std::vector<double> encode;
  {
    std::vector<uint8_t> px(size_t{w} * h * 4);
    for (size_t k = 0; k < px.size(); ++k) px[k] = static_cast<uint8_t>((k * 2654435761u) >> 13);
    for (int k = 0; k < 10; ++k) {
      const auto e0 = Clock::now();
      (void)bgra_to_png(px, w, h);
      encode.push_back(std::chrono::duration<double, std::milli>(Clock::now() - e0).count());
    }
  }
  std::vector<double> saves;
  for (int k = 0; k < 10; ++k) {
    const auto e0 = Clock::now();
    state.settings.write();
    saves.push_back(std::chrono::duration<double, std::milli>(Clock::now() - e0).count());
  }
  std::printf("capture_to_clipboard: one settings save takes %.1f ms\n", median(saves));
  std::printf(
      "capture_to_clipboard: the shot reaches the after-capture step after %.1f ms (the rest is the window "
      "opening and the encoding); a %dx%d PNG encoding alone takes %.1f ms\n",
      median(to_presented), w, h, median(encode));
  std::printf(
      "capture_to_clipboard: the PNG is readable by then plus at most the encoding, %.1f ms; the overlay's "
      "hover backdrop is ready after %.1f ms\n",
      c + median(encode), median(to_backdrop));
  bench_goal::report(c < 50.0, "release to the PNG on the clipboard, median %.1f ms over %zu runs (< 50)", c,
                     to_clipboard.size());
  bench_goal::report(o < 50.0, "release to the overlay's first frame, median %.1f ms (< 50)", o);
  state::set_app_state(nullptr);
  return 0;
}
