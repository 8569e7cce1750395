// The time from the release of a mosaic drag to its layer grown to the
// words it touches, in a real editor window: a 1920x1080 shot of a page of
// text, drags over one, two and three lines at a hand's pace (mouse events
// on the canvas: press, moves 16 ms apart, release), each timed from the
// release until the grown layers are in the document, the words read on
// the growth's own thread while the event loop runs.
//
//   bench_hiding_growth [runs]   (offscreen without $DISPLAY)
//
// The first drag includes loading the recogniser's data; the figures are
// of the later ones. Goal: the grown layer within 1 s of the release at the
// 90th percentile.
#include <QtCore/QCoreApplication>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/annotate/pending_hiding.hpp"
#include "app/annotate/tools.hpp"
#include "bench/support/editor_bench.hpp"
#include "bench/support/goals.hpp"

namespace {

using namespace orvel_app;
using namespace orvel_app::annotate;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kTextPx = 16;
constexpr int kPitch = 26;
constexpr int kLeft = 60;
constexpr int kTop = 60;

editor_bench::CapturedShot page_shot() {
  QImage img(kW, kH, QImage::Format_ARGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  QFont font("DejaVu Sans");
  font.setPixelSize(kTextPx);
  p.setFont(font);
  p.setPen(QColor(30, 30, 30));
  const char* words[] = {"account",  "Holloway", "invoice",  "Pemberton", "balance", "Okafor",
                         "shipment", "Rockwell", "password", "Fernsby",   "address", "Thistlewood"};
  for (int row = 0; kTop + row * kPitch < kH - 20; ++row) {
    std::string line;
    for (int k = 0; k < 18; ++k) {
      line += words[(row * 5 + k * 7) % std::size(words)];
      line += ' ';
    }
    p.drawText(kLeft, kTop + row * kPitch, QString::fromStdString(line));
  }
  p.end();
  std::vector<uint8_t> px(size_t{kW} * kH * 4);
  for (int y = 0; y < kH; ++y) std::memcpy(&px[size_t(y) * kW * 4], img.constScanLine(y), size_t{kW} * 4);
  return editor_bench::shot_of(std::move(px), kW, kH);
}

// A mouse event on the canvas at image pixel (x, y), as the window system
// delivers it.
void send(QWidget* canvas, const EditorModel& m, QEvent::Type type, float x, float y) {
  const ViewPoint v = m.image_to_view(x / kW, y / kH);
  const QPointF local(v.x, v.y);
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, local, canvas->mapToGlobal(local),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
  QCoreApplication::sendEvent(canvas, &event);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(std::atoi(argv[1]), 2) : 13;
  editor_bench::EditorApp app(argc, argv);
  editor_bench::ShownEditor view(app.state(), page_shot());
  EditorModel& m = view.model();
  m.look = {};
  if (!editor_bench::pump_until([&] { return editor_bench::settled(m); })) {
    std::fprintf(stderr, "the editor did not show its picture\n");
    return 1;
  }
  choose_tool(m, AnnotateTool::Mosaic, nullptr);
  QWidget* canvas = view.findChild<QWidget*>("shot-annotate-canvas");
  if (canvas == nullptr) {
    std::fprintf(stderr, "no canvas\n");
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const int lines = 1 + i % 3;
    const float y0 = static_cast<float>(kTop + (i % 30) * kPitch - kTextPx / 2);
    const float y1 = y0 + static_cast<float>((lines - 1) * kPitch) + 4.0f;
    const float x0 = kLeft + 40.0f + 13.0f * static_cast<float>(i % 7), x1 = x0 + 380.0f;
    const size_t before = m.doc.layers().size();
    send(canvas, m, QEvent::MouseButtonPress, x0, y0);
    for (int k = 1; k <= 8; ++k) {
      send(canvas, m, QEvent::MouseMove, x0 + (x1 - x0) * k / 8, y0 + (y1 - y0) * k / 8);
      editor_bench::pump_until([] { return false; }, 16);
    }
    const auto released = Clock::now();
    send(canvas, m, QEvent::MouseButtonRelease, x1, y1);
    if (!editor_bench::pump_until([&] { return !hiding_growth_pending(m); }, 30000)) {
      std::fprintf(stderr, "drag %d: the layer did not grow\n", i);
      return 1;
    }
    const double t = std::chrono::duration<double, std::milli>(Clock::now() - released).count();
    if (m.doc.layers().size() <= before) {
      std::fprintf(stderr, "drag %d added no layer\n", i);
      return 1;
    }
    std::printf("drag %2d over %d line%s: %.0f ms%s\n", i, lines, lines > 1 ? "s" : "", t,
                i == 0 ? " (loads the recogniser)" : "");
    if (i > 0) ms.push_back(t);
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
  std::printf("release to grown layer: median %.0f ms, 90th percentile %.0f ms over %zu drags\n", median, p90,
              ms.size());
  bench_goal::report(p90 < 1000.0, "release to grown layer %.0f ms at the 90th percentile, under 1000 ms",
                     p90);
  return 0;
}
