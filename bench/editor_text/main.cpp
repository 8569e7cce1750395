// UI-thread time from a keystroke to the repainted text layer while a text
// layer of 200 characters is typed on a 1920 x 1080 shot, wrapping on: the
// key goes through the window's key handling into the edit buffer, the
// buffer re-wraps, and the canvas repaints, rasterising only that layer over
// the cached composite. Median and 95th percentile of 200 keystrokes.
// Offscreen unless $DISPLAY is set.
//
// Goal: under 4 ms a keystroke.
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/text_edit.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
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
  state::set_app_state(nullptr);
  return chars == 200 && lines > 1 ? 0 : 1;
}
