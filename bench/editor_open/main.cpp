// From a 3840 x 2160 capture whose after-capture action is Annotate to the
// editor's first painted frame that shows the shot: the after-capture
// dispatcher, the opening wait, the window, the display image scaled off the
// UI thread and the first canvas paint with it. Median of 20 runs (or the
// count given). Runs on $DISPLAY when one is set, else offscreen.
//
//   bench_editor_open [runs]
//
// Goal: under 120 ms, the 48 ms opening wait included.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/editor_bench.hpp"
#include "bench/support/event_wait.hpp"
#include "bench/support/goals.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

using namespace orvel_ui;
using namespace orvel_ui::windows;
using editor_bench::Clock;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  editor_bench::EditorApp app(argc, argv);
  const editor_bench::AppWiring wired;
  AppState& state = app.state();
  const CapturedShot shot = editor_bench::varied_shot(3840, 2160);

  std::vector<double> open_ms;
  for (int i = 0; i < runs + 1; ++i) {
    const auto t0 = Clock::now();
    dispatch_after_capture(state, shot, AfterCaptureAction::Annotate);
    ShotAnnotateView* view = nullptr;
    bench_util::process_until(
        [&] {
          if (!view && !state.registry.list(WindowGroup::Editors).empty())
            view = annotate_view_of(state.registry.list(WindowGroup::Editors).back().data());
          if (!view) return false;
          auto* canvas =
              dynamic_cast<shot_annotate::AnnotateCanvas*>(view->findChild<QWidget*>("shot-annotate-canvas"));
          return canvas && canvas->picture_frames() > 0;
        },
        std::chrono::seconds(10));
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
  bench_goal::report(editor_bench::median(open_ms) < 120.0,
                     "capture (Annotate) to first frame showing the shot: median %.1f ms (< 120, 48 ms wait "
                     "included)",
                     editor_bench::median(open_ms));
  return 0;
}
