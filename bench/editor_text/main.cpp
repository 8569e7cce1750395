// UI-thread time from a keystroke to the repainted text layer while a text
// layer of 200 characters is typed on a 1920 x 1080 shot, wrapping on: the
// key goes through the window's key handling into the edit buffer, the
// buffer re-wraps, the editor syncs and the canvas repaints what changed,
// rasterising only that layer over the cached composite, and the window
// flushes it. Median and 95th percentile of 200 keystrokes.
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
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/style_edit.hpp"
#include "app/annotate/text_edit.hpp"
#include "bench/support/editor_bench.hpp"
#include "bench/support/goals.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_annotate/text_editing.hpp"

namespace {

using editor_bench::Clock;
using editor_bench::percentile;
using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;

bool wait(const std::function<bool()>& done) { return editor_bench::pump_until(done, 30000); }

// The Opacity slider dragged back and forth over a selected arrow among 50
// layers of a 4K shot; true when every frame held the value it was given.
bool slider_drag(AppState& state) {
  constexpr uint32_t W = 3840, H = 2160;
  editor_bench::ShownEditor view(state, editor_bench::ramp_shot(W, H));
  auto& m = view.model();
  editor_bench::add_fifty_layers(m, W, H);
  m.selected_layer = 0;  // an arrow: the opacity applies to it live
  m.mark(kDirtySelection | kDirtyPanels);
  m.notify();
  if (!wait([&] { return editor_bench::settled(m); })) return false;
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
  bench_goal::report(percentile(ms, 0.5) < 16.0,
                     "slider frame UI time: median %.2f ms, p95 %.2f ms, worst %.2f ms (< 16)",
                     percentile(ms, 0.5), percentile(ms, 0.95), *std::max_element(ms.begin(), ms.end()));
  if (!held || !committed) std::fprintf(stderr, "the slider did not hold its value or did not commit\n");
  return held && committed;
}

}  // namespace

int main(int argc, char** argv) {
  editor_bench::EditorApp app(argc, argv);
  constexpr uint32_t W = 1920, H = 1080;
  editor_bench::ShownEditor view(app.state(), editor_bench::ramp_shot(W, H));
  auto& m = view.model();
  auto& canvas = view.canvas();
  if (!wait([&] { return editor_bench::settled(m); })) {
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
    const uint64_t painted = canvas.text_painter().rasters();
    const auto t0 = Clock::now();
    QCoreApplication::sendEvent(&view, &press);
    // The window's own way from there: the editor syncs after the event, the
    // canvas repaints the part that changed and the window flushes it.
    while (canvas.text_painter().rasters() == painted && Clock::now() - t0 < std::chrono::seconds(5))
      QCoreApplication::processEvents();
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
  bench_goal::report(median < 4.0, "keystroke to repainted text layer: median %.2f ms, p95 %.2f ms (< 4)",
                     median, percentile(ms, 0.95));
  if (chars != 200 || lines < 2) std::fprintf(stderr, "the text typed is not what was sent\n");
  if (std::getenv("KEYS_ONLY")) return 0;
  const bool slider_ok = slider_drag(app.state());
  // A figure of a gesture that did not do its work measures nothing.
  return chars == 200 && lines > 1 && slider_ok ? 0 : 1;
}
