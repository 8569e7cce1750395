// UI-thread time of one canvas repaint while panning a 3840 x 2160 shot with
// 50 layers: each frame moves the pan by a few pixels and repaints the
// canvas, which draws the cached composite and never re-rasterises. Median
// and 95th percentile of 300 frames, at zoom 1 and at zoom 2.5 (display image
// 4096 wide). Offscreen unless $DISPLAY is set.
//
// Goal: under 8 ms a frame (120 Hz).
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/annotate/layer_create.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

bool wait(const std::function<bool()>& done) {
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir home;
  setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  AppState state(orvel_app::settings::Settings{}, nullptr);
  state::set_app_state(&state);

  constexpr uint32_t W = 3840, H = 2160;
  std::vector<uint8_t> px(size_t{W} * H * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<uint8_t>(i >> 5);
    px[i + 1] = static_cast<uint8_t>(i >> 13);
    px[i + 2] = 120;
    px[i + 3] = 255;
  }
  CapturedShot shot;
  shot.pixels = share_pixels(std::move(px));
  shot.width = W;
  shot.height = H;
  shot.rect = {0, 0, W, H};

  ShotAnnotateView view(&state, shot, 1, false);
  view.resize(ShotAnnotateView::kWidth, ShotAnnotateView::kHeight);
  view.show();
  auto& m = view.model();
  m.edit(kDirtyCanvas, [&] {
    for (int i = 0; i < 50; ++i) {
      const float x = 0.05f + 0.018f * static_cast<float>(i);
      const float y = 0.1f + 0.015f * static_cast<float>(i % 40);
      DrawnLayerStyle style;
      const auto mode = i % 3 == 0
                            ? orvel_app::OverlayMode::Arrow
                            : (i % 3 == 1 ? orvel_app::OverlayMode::Outline : orvel_app::OverlayMode::Box);
      add_drawn_layer(m.doc, mode, i % 2 ? "#EF4444" : "#3B82F6", style, {x, y}, {x + 0.1f, y + 0.08f}, W, H,
                      6);
    }
  });
  auto* canvas =
      dynamic_cast<shot_annotate::AnnotateCanvas*>(view.findChild<QWidget*>("shot-annotate-canvas"));
  if (!canvas || !wait([&] { return m.display_image && !m.compose_dirty && !m.compose_running; })) {
    std::fprintf(stderr, "the canvas did not settle\n");
    return 1;
  }
  std::printf("platform %s, %zu layers\n", qPrintable(QGuiApplication::platformName()),
              m.doc.layers().size());
  for (float zoom : {1.0f, 2.5f}) {
    if (zoom != 1.0f) {
      const auto frame = m.image_view_rect();
      m.zoom_about(zoom, {frame->x + frame->w / 2, frame->y + frame->h / 2});
      wait([&] {
        return m.display_budget == 4096u && m.display_size.width == 3840u && !m.compose_dirty &&
               !m.compose_running;
      });
    }
    canvas->repaint();  // the first frame at this zoom scales the picture once
    const uint64_t scalings = canvas->cache().scalings();
    std::vector<double> ms;
    for (int i = 0; i < 300; ++i) {
      const auto t0 = Clock::now();
      m.pan_by(i % 40 < 20 ? 3.0f : -3.0f, i % 60 < 30 ? 2.0f : -2.0f);
      canvas->repaint();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      QCoreApplication::processEvents();
    }
    std::printf(
        "zoom %.1f: pan repaint median %.2f ms, p95 %.2f ms (goal < 8); re-scalings during the pan: %llu\n",
        zoom, percentile(ms, 0.5), percentile(ms, 0.95),
        static_cast<unsigned long long>(canvas->cache().scalings() - scalings));
  }
  state::set_app_state(nullptr);
  return 0;
}
