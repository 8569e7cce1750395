// One repaint of the area picker on a 3840 x 2160 display while the pointer
// moves, with a box drawn and the loupe shown: the median of 200 frames, and
// how much of it the loupe takes (its magnified view and its drawing).
// Goal: under 4 ms, so that dragging keeps the display's rate on one core.
#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/goals.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"

namespace {

using namespace orvel_ui::windows;
using Clock = std::chrono::steady_clock;

class BenchHost : public ShotPickerHost {
 public:
  const orvel_app::settings::Settings& settings() const override { return s_; }
  void change_settings(const std::function<void(orvel_app::settings::Settings&)>& edit) override { edit(s_); }
  void close_shot_pickers() override {}
  void run_selection(ShotPickMode, const orvel_capture::LiveSource&, std::optional<FrozenCrop>,
                     std::optional<AfterCaptureAction>) override {}
  void open_shot_scroller(const PickRect&, std::optional<AfterCaptureAction>) override {}
  void start_timed_shot_target(uint32_t, std::optional<orvel_capture::LiveSource>,
                               std::optional<AfterCaptureAction>) override {}
  orvel_app::settings::Settings s_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void move(QWidget* w, QPointF p, Qt::MouseButtons buttons) {
  QMouseEvent e(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
  QApplication app(argc, argv);
  constexpr uint32_t W = 3840, H = 2160;
  shot_area_picker::FrozenStill still;
  still.width = W;
  still.height = H;
  still.bgra.resize(size_t{W} * H * 4);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* p = &still.bgra[(size_t{y} * W + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
      p[3] = 255;
    }
  }
  BenchHost host;
  host.s_.screenshot.picker_dwell_ms = 0;
  ShotAreaPickerView::Options opts;
  opts.start_tasks = false;
  ShotAreaPickerView view(host, ShotPickMode::Capture, 0, std::nullopt, QPointF(0, 0), opts);
  view.resize(W, H);
  view.show();
  view.set_frozen_still(still);
  QCoreApplication::processEvents();
  // A box being drawn: press, then the pointer moves and each move is one frame.
  {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(800, 600), QPointF(800, 600), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
  }
  move(&view, QPointF(1600, 1100), Qt::LeftButton);
  view.repaint();
  std::vector<double> frames;
  for (int i = 0; i < 200; ++i) {
    const QPointF p(1600 + (i % 50) * 7, 1100 + (i % 40) * 5);
    const auto t0 = Clock::now();
    move(&view, p, Qt::LeftButton);
    // The repaint the move asked for (only what changed), done now rather
    // than at the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  // The loupe alone: its magnified view and its drawing into a layer of the same size.
  std::vector<double> loupe;
  QImage layer(400, 400, QImage::Format_ARGB32_Premultiplied);
  for (int i = 0; i < 200; ++i) {
    const auto t0 = Clock::now();
    std::vector<uint8_t> mag = loupe_magnify(still, QPointF(1600 + i, 1100), W, H);
    const QImage img(mag.data(), 120, 120, 480, QImage::Format_RGB32);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(10, 10, 120, 120));
    p.setClipPath(circle);
    p.drawImage(QPointF(10, 10), img);
    p.end();
    loupe.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double frame = median(frames), lp = median(loupe);
  bench_goal::report(frame < 4.0, "picker median repaint %.3f ms over 200 frames at %ux%u (< 4 ms)", frame, W,
                     H);
  std::printf("picker_frame: loupe (magnify + draw) median %.3f ms, %.0f%% of a frame\n", lp,
              100.0 * lp / frame);
  return 0;
}
