// UI-thread time from a keystroke to the repainted text layer while a text
// layer of 200 characters is typed on a 1920 x 1080 shot, wrapping on: the
// key goes through the window's key handling into the edit buffer, the
// buffer re-wraps, and the canvas repaints, rasterising only that layer over
// the cached composite. Median and 95th percentile of 200 keystrokes.
//
// Then a property slider dragged on a 3840 x 2160 shot with 50 layers: each
// frame is one pointer move over the Opacity track with the selected arrow
// held at the new value, the editor's sync (panel and read-out) and the
// canvas repainted; the full picture is recomposed off the UI thread.
// Median, 95th percentile and worst of 240 frames.
// Offscreen unless $DISPLAY is set.
//
// Goals: under 4 ms a keystroke; under 16 ms of UI-thread time a slider
// frame (60 frames a second).
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/style_edit.hpp"
#include "app/annotate/text_edit.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_annotate/text_editing.hpp"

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

CapturedShot test_shot(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<uint8_t>(i >> 5);
    px[i + 1] = static_cast<uint8_t>(i >> 13);
    px[i + 2] = 120;
    px[i + 3] = 255;
  }
  CapturedShot shot;
  shot.pixels = share_pixels(std::move(px));
  shot.width = w;
  shot.height = h;
  shot.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return shot;
}

// The Opacity slider dragged back and forth over a selected arrow among 50
// layers of a 4K shot; true when every frame held the value it was given.
bool slider_drag(AppState& state) {
  constexpr uint32_t W = 3840, H = 2160;
  ShotAnnotateView view(&state, test_shot(W, H), 1, false);
  view.resize(ShotAnnotateView::kWidth, ShotAnnotateView::kHeight);
  view.show();
  auto& m = view.model();
  m.edit(kDirtyCanvas | kDirtyLayers, [&] {
    for (int i = 0; i < 50; ++i) {
      const float x = 0.05f + 0.018f * static_cast<float>(i);
      const float y = 0.1f + 0.015f * static_cast<float>(i % 40);
      const auto mode = i % 3 == 0
                            ? orvel_app::OverlayMode::Arrow
                            : (i % 3 == 1 ? orvel_app::OverlayMode::Outline : orvel_app::OverlayMode::Box);
      add_drawn_layer(m.doc, mode, i % 2 ? "#EF4444" : "#3B82F6", DrawnLayerStyle{}, {x, y},
                      {x + 0.1f, y + 0.08f}, W, H, 6);
    }
  });
  m.selected_layer = 0;  // an arrow: the opacity applies to it live
  m.mark(kDirtySelection | kDirtyPanels);
  m.notify();
  if (!wait([&] { return m.display_image && !m.compose_dirty && !m.compose_running; })) return false;
  auto* track = view.side_panel().findChild<shot_annotate::PanelSlider*>(
      QStringLiteral("shot-slider%1").arg(static_cast<int>(PropSlider::Opacity)));
  if (!track || !wait([&] { return track->isVisible(); })) {
    std::fprintf(stderr, "no opacity slider\n");
    return false;
  }
  auto& canvas = view.canvas();
  const int y = track->height() / 2;
  auto send = [&](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
    const QPointF local(x, y);
    QMouseEvent e(type, local, track->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(track, &e);
  };
  send(QEvent::MouseButtonPress, 4, Qt::LeftButton, Qt::LeftButton);
  QCoreApplication::processEvents();
  const uint64_t composes = view.composes_done();
  std::vector<double> ms;
  bool held = true;
  for (int i = 0; i < 240; ++i) {
    // Across the track and back, a few pixels a frame.
    const int span = track->width() - 8;
    const int step = (i * 3) % (2 * span);
    const int x = 4 + (step < span ? step : 2 * span - step);
    const auto t0 = Clock::now();
    send(QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton);
    QCoreApplication::processEvents();  // the editor's sync, the panel's paint
    canvas.repaint();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    const float want = prop_slider_value(PropSlider::Opacity, track->fraction_at(x));
    held = held && m.live_slider && m.live_slider->value == want;
  }
  const size_t undo = m.undo_stack.size();
  send(QEvent::MouseButtonRelease, 4, Qt::LeftButton, Qt::NoButton);
  QCoreApplication::processEvents();
  const bool committed = m.undo_stack.size() == undo + 1 && !m.live_slider;
  std::printf("slider drag, %ux%u with %zu layers: %zu frames, %llu pictures recomposed meanwhile\n", W, H,
              m.doc.layers().size(), ms.size(),
              static_cast<unsigned long long>(view.composes_done() - composes));
  std::printf("slider frame UI time: median %.2f ms, p95 %.2f ms, worst %.2f ms (goal < 16)\n",
              percentile(ms, 0.5), percentile(ms, 0.95), *std::max_element(ms.begin(), ms.end()));
  return held && committed;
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

  constexpr uint32_t W = 1920, H = 1080;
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
  auto& canvas = view.canvas();
  if (!wait([&] { return m.display_image && !m.compose_dirty && !m.compose_running; })) {
    std::fprintf(stderr, "the canvas did not settle\n");
    return 1;
  }
  size_t layer = 0;
  m.edit(kDirtyCanvas, [&] {
    TextLayerStyle st;
    st.image_w = W;
    st.image_h = H;
    st.text_size = 20;
    layer = add_text_layer(m.doc, "#EF4444", st, {0.35f, 0.2f}, {0.35f, 0.2f}, W, H, 14.0f,
                           shot_annotate::editor_text_measure());
  });
  view.begin_text_edit(layer);
  if (!wait([&] { return !m.compose_dirty && !m.compose_running; })) return 1;

  const QString keys = QStringLiteral("the quick brown fox jumps over the lazy dog ");
  std::vector<double> ms;
  const uint64_t rasters = canvas.text_painter().rasters();
  for (int i = 0; i < 200; ++i) {
    const QChar c = keys.at(i % keys.size());
    const int key = c == ' ' ? Qt::Key_Space : Qt::Key_A + (c.toLatin1() - 'a');
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    const auto t0 = Clock::now();
    QCoreApplication::sendEvent(&view, &press);
    canvas.repaint();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(&view, &release);
    QCoreApplication::processEvents();
  }
  const size_t chars =
      m.text_edit ? static_cast<size_t>(std::count_if(m.text_edit->text.begin(), m.text_edit->text.end(),
                                                      [](char ch) { return ch != '\n'; }))
                  : 0;
  const size_t lines =
      m.text_edit
          ? static_cast<size_t>(std::count(m.text_edit->text.begin(), m.text_edit->text.end(), '\n')) + 1
          : 0;
  std::printf("platform %s; %zu characters in %zu lines; %llu layer rasters, %llu composes\n",
              qPrintable(QGuiApplication::platformName()), chars, lines,
              static_cast<unsigned long long>(canvas.text_painter().rasters() - rasters),
              static_cast<unsigned long long>(view.composes_done()));
  const double median = percentile(ms, 0.5);
  std::printf("keystroke to repainted text layer: median %.2f ms, p95 %.2f ms (goal < 4)\n", median,
              percentile(ms, 0.95));
  const bool slider_ok = slider_drag(state);
  state::set_app_state(nullptr);
  return chars == 200 && lines > 1 && slider_ok ? 0 : 1;
}
