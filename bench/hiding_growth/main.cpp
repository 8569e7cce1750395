// The time from the release of a mosaic drag to its layer grown to the
// words it touches, in a real editor window: a full screen of text (a
// 1920x1080 shot at 1x, 3840x2160 at 2x), drags over one, two and three
// lines at a hand's pace (mouse events on the canvas: press, moves 16 ms
// apart, release), each timed from the release until the grown layers are
// in the document, the words read on the growth's own thread while the
// event loop runs. Each screen is run with the recogniser's language data
// and without it (an empty data folder: the words come from the ink alone).
//
//   bench_hiding_growth [runs]   (offscreen without $DISPLAY)
//
// The first drag of a row may include loading the recogniser's data; the
// figures are of the later ones. Goals, at the 90th percentile: with the
// data, the grown layer within 1 s of the release at 1x and 1.5 s at 2x;
// without it, within 100 ms at either scale.
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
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

// The screen in points; a 2x screen has twice the pixels each way.
constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kTextPx = 16;
constexpr int kPitch = 26;
constexpr int kLeft = 60;
constexpr int kTop = 60;

editor_bench::CapturedShot page_shot(int scale) {
  QImage img(kW * scale, kH * scale, QImage::Format_ARGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.scale(scale, scale);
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
  const int w = img.width(), h = img.height();
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) std::memcpy(&px[size_t(y) * w * 4], img.constScanLine(y), size_t(w) * 4);
  editor_bench::CapturedShot shot =
      editor_bench::shot_of(std::move(px), static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  shot.rect = {0, 0, double(kW), double(kH)};
  return shot;
}

// A mouse event on the canvas at point (x, y) of the screen, as the window
// system delivers it.
void send(QWidget* canvas, const EditorModel& m, QEvent::Type type, float x, float y) {
  const ViewPoint v = m.image_to_view(x / kW, y / kH);
  const QPointF local(v.x, v.y);
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, local, canvas->mapToGlobal(local),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
  QCoreApplication::sendEvent(canvas, &event);
}

struct Row {
  const char* name;
  int scale;
  bool data;
  double goal_ms;
};

// Drags over one page; the times from release to grown layer, the first
// (which may load the recogniser) left out. Empty when a drag failed.
std::vector<double> run_row(editor_bench::EditorApp& app, const Row& row, int runs) {
  editor_bench::ShownEditor view(app.state(), page_shot(row.scale));
  EditorModel& m = view.model();
  m.look = {};
  if (!editor_bench::pump_until([&] { return editor_bench::settled(m); })) {
    std::fprintf(stderr, "the editor did not show its picture\n");
    return {};
  }
  choose_tool(m, AnnotateTool::Mosaic, nullptr);
  QWidget* canvas = view.findChild<QWidget*>("shot-annotate-canvas");
  if (canvas == nullptr) {
    std::fprintf(stderr, "no canvas\n");
    return {};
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
    if (!editor_bench::pump_until([&] { return !hiding_growth_pending(m); }, 60000)) {
      std::fprintf(stderr, "%s, drag %d: the layer did not grow\n", row.name, i);
      return {};
    }
    const double t = std::chrono::duration<double, std::milli>(Clock::now() - released).count();
    if (m.doc.layers().size() <= before) {
      std::fprintf(stderr, "%s, drag %d added no layer\n", row.name, i);
      return {};
    }
    std::printf("%s, drag %2d over %d line%s: %.0f ms%s\n", row.name, i, lines, lines > 1 ? "s" : "", t,
                i == 0 ? " (first of the row)" : "");
    if (i > 0) ms.push_back(t);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(std::atoi(argv[1]), 2) : 13;
  editor_bench::EditorApp app(argc, argv);
  // The recogniser finds no language data in an empty folder.
  QTemporaryDir no_data;
  const char* had = std::getenv("TESSDATA_PREFIX");
  const std::string data_prefix = had != nullptr ? had : "";
  const Row rows[] = {
      {"1x, with the recogniser's data", 1, true, 1000.0},
      {"2x, with the recogniser's data", 2, true, 1500.0},
      {"1x, without the recogniser's data", 1, false, 100.0},
      {"2x, without the recogniser's data", 2, false, 100.0},
  };
  for (const Row& row : rows) {
    if (row.data) {
      if (had != nullptr) {
        setenv("TESSDATA_PREFIX", data_prefix.c_str(), 1);
      } else {
        unsetenv("TESSDATA_PREFIX");
      }
    } else {
      setenv("TESSDATA_PREFIX", no_data.path().toLocal8Bit().constData(), 1);
    }
    std::vector<double> ms = run_row(app, row, runs);
    if (ms.empty()) return 1;
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
    std::printf("%s: release to grown layer: median %.0f ms, 90th percentile %.0f ms over %zu drags\n",
                row.name, median, p90, ms.size());
    bench_goal::report(p90 < row.goal_ms,
                       "%s: release to grown layer %.0f ms at the 90th percentile, under %.0f ms", row.name,
                       p90, row.goal_ms);
  }
  return 0;
}
