// UI-thread time of one canvas repaint while panning a 3840 x 2160 shot with
// 50 layers: each frame moves the pan by a few pixels and repaints the
// canvas, which draws the cached composite and never re-rasterises. Median
// and 95th percentile of 300 frames, at zoom 1 and at zoom 2.5 (display image
// 4096 wide). Offscreen unless $DISPLAY is set.
//
// Goal: under 8 ms a frame (120 Hz).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/editor_bench.hpp"
#include "bench/support/goals.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using editor_bench::Clock;
using editor_bench::percentile;

int main(int argc, char** argv) {
  editor_bench::EditorApp app(argc, argv);
  constexpr uint32_t W = 3840, H = 2160;
  editor_bench::ShownEditor view(app.state(), editor_bench::ramp_shot(W, H));
  auto& m = view.model();
  editor_bench::add_fifty_layers(m, W, H);
  auto* canvas =
      dynamic_cast<shot_annotate::AnnotateCanvas*>(view.findChild<QWidget*>("shot-annotate-canvas"));
  if (!canvas || !editor_bench::pump_until([&] { return editor_bench::settled(m); }, 30000)) {
    std::fprintf(stderr, "the canvas did not settle\n");
    return 1;
  }
  std::printf("platform %s, %zu layers\n", qPrintable(QGuiApplication::platformName()),
              m.doc.layers().size());
  for (float zoom : {1.0f, 2.5f}) {
    if (zoom != 1.0f) {
      const auto frame = m.image_view_rect();
      m.zoom_about(zoom, {frame->x + frame->w / 2, frame->y + frame->h / 2});
      editor_bench::pump_until(
          [&] {
            return m.display_budget == 4096u && m.display_size.width == 3840u && editor_bench::settled(m);
          },
          30000);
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
    const auto rescaled = static_cast<unsigned long long>(canvas->cache().scalings() - scalings);
    bench_goal::report(percentile(ms, 0.5) < 8.0, "zoom %.1f: pan repaint median %.2f ms, p95 %.2f ms (< 8)",
                       zoom, percentile(ms, 0.5), percentile(ms, 0.95));
    bench_goal::report(rescaled == 0, "zoom %.1f: re-scalings of the picture during the pan: %llu (none)",
                       zoom, rescaled);
  }
  return 0;
}
