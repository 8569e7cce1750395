// Drawing in the annotate editor on a 3840x2160 shot:
//   - on an X display, the whole way of one pointer move: an XTest motion
//     during an arrow drag and during a pen stroke in a real editor window,
//     to the canvas frame repainted with it (the X server's delivery, Qt's
//     event, the model's move, the live layers painted over the cached
//     picture); the process is pinned to two cores;
//   - the model's share of the same move, without a display;
//   - the memory the undo history holds after 40 edits of a document of
//     200 layers, every shared pixel buffer and layer list counted once.
//
//   bench_editor_draw [runs]
//
// Goals: a move to its repainted frame under 6 ms (median); undo history
// under 64 MB.
#include <sched.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/gestures.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/live_layers.hpp"
#include "app/annotate/selection.hpp"
#include "app/annotate/tools.hpp"
#include "bench/support/editor_bench.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace {

using editor_bench::Clock;
using editor_bench::median;
using editor_bench::pump_until;
using namespace orvel_app;
using namespace orvel_app::annotate;

constexpr uint32_t kW = 3840;
constexpr uint32_t kH = 2160;

std::unique_ptr<EditorModel> editor() {
  auto m = editor_bench::model_of(std::vector<uint8_t>(size_t{kW} * kH * 4, 0xE0), kW, kH);
  m->refresh_display_image(kDisplayBudgetFit, false);
  m->canvas_bounds.record(0, 0, 1600, 900);
  return m;
}

// Median time of one move of a drag with `tool`, measured over `runs` moves.
double move_ms(AnnotateTool tool, int runs) {
  auto m = editor();
  choose_tool(*m, tool, nullptr);
  canvas_press(*m, PointerInput{{200, 200}, {}, 1});
  std::vector<double> t;
  size_t records = 0;
  for (int i = 0; i < runs; ++i) {
    const float x = 200.0f + static_cast<float>(i % 1200);
    const float y = 200.0f + static_cast<float>((i * 7) % 600);
    const auto t0 = Clock::now();
    canvas_move(*m, PointerInput{{x, y}, {}, 1});
    const LayerList live = live_layers(*m);
    records += live_layer_shapes(*m, live).size();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  canvas_release(*m, PointerInput{{300, 300}, {}, 1});
  if (records == 0) std::fprintf(stderr, "no live records drawn\n");
  return median(std::move(t));
}

size_t bytes_of(const LayerList& layers) {
  size_t n = layers.capacity() * sizeof(ShotLayer);
  for (const ShotLayer& l : layers) {
    if (!l.layer.has_content()) continue;
    const OverlayContent& c = l.layer.content();
    n += sizeof(OverlayContent) + c.text.capacity() + c.font.capacity() +
         c.points.capacity() * sizeof(OverlayPoint);
  }
  return n;
}

// The undo history's memory: each shared buffer and list once.
size_t undo_bytes(const EditorModel& m) {
  std::set<const void*> seen;
  size_t total = 0;
  const auto once = [&](const void* p, size_t bytes) {
    if (p && seen.insert(p).second) total += bytes;
  };
  for (const std::vector<UndoEntry>* stack : {&m.undo_stack, &m.redo_stack}) {
    for (const UndoEntry& e : *stack) {
      total += sizeof(UndoEntry);
      if (e.layers) once(e.layers.get(), bytes_of(*e.layers));
      if (e.base_pixels) once(e.base_pixels.get(), e.base_pixels->capacity());
      if (e.display_image) once(e.display_image.get(), e.display_image->capacity());
      if (e.captures) once(e.captures.get(), e.captures->capacity() * sizeof(CanvasCapture));
      if (e.image_overlays)
        once(e.image_overlays.get(), e.image_overlays->capacity() * sizeof(ShotImageOverlay));
    }
  }
  return total;
}

double undo_history_mb() {
  auto m = editor();
  const float w = kW, h = kH;
  for (int i = 0; i < 200; ++i) {
    const float x = static_cast<float>(i % 20) * 0.05f, y = static_cast<float>(i / 20) * 0.1f;
    DrawnLayerStyle style;
    const OverlayMode mode = i % 3 == 0 ? OverlayMode::Arrow : OverlayMode::Outline;
    add_drawn_layer(m->doc, mode, "#EF4444", style, {x, y}, {x + 0.04f, y + 0.08f}, w, h, 4.0f);
  }
  // 40 gestures: moves, each one undo entry.
  for (int i = 0; i < 40; ++i) {
    select_layer(*m, static_cast<size_t>(i * 5));
    const float x = 0.05f * static_cast<float>(i % 20) * 1600.0f + 10.0f;
    m->drag = CanvasDrag{DragKind::MoveSelection, {0.1f, 0.1f}, {0.12f, 0.11f}, static_cast<size_t>(i * 5)};
    canvas_release(*m, PointerInput{{x, 10}, {}, 1});
  }
  std::printf("undo entries: %zu\n", m->undo_stack.size());
  return static_cast<double>(undo_bytes(*m)) / (1024.0 * 1024.0);
}

// ---- the whole way, on a display -------------------------------------------

using namespace orvel_ui;
using namespace orvel_ui::windows;

struct Pointer {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  void move(QPoint p) const {
    xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<int16_t>(p.x()),
                        static_cast<int16_t>(p.y()), 0);
    xcb_flush(conn);
  }
  void button(bool down) const {
    xcb_test_fake_input(conn, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
    xcb_flush(conn);
  }
};

// Median time from an XTest move during a drag with `tool` to the canvas
// frame that paints it, over `runs` moves.
double frame_ms(ShotAnnotateView& view, const Pointer& ptr, AnnotateTool tool, int runs) {
  EditorModel& m = view.model();
  auto* canvas = view.findChild<orvel_ui::windows::shot_annotate::AnnotateCanvas*>("shot-annotate-canvas");
  view.choose_tool(tool);
  const auto at = [&](float u, float v) {
    const ViewPoint p = m.image_to_view(u, v);
    return canvas->mapToGlobal(QPoint(static_cast<int>(p.x), static_cast<int>(p.y)));
  };
  ptr.move(at(0.2f, 0.2f));
  pump_until([] { return true; });
  ptr.button(true);
  if (!pump_until([&] { return m.drag.has_value(); })) return -1;
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const float k = static_cast<float>(i % 200) / 200.0f;
    const QPoint to = at(0.25f + 0.5f * k, 0.3f + 0.4f * std::abs(std::sin(k * 6.0f)));
    const uint64_t frames = canvas->live_frames();
    const auto t0 = Clock::now();
    ptr.move(to);
    if (!pump_until([&] { return canvas->live_frames() > frames; })) return -1;
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  ptr.button(false);
  pump_until([&] { return !m.drag; });
  m.undo();
  pump_until([&] { return editor_bench::settled(m); });
  return median(std::move(t));
}

// Both figures on the display, or a note why there are none.
int display_figures(int argc, char** argv, int runs) {
  if (!std::getenv("DISPLAY")) {
    std::printf("move to repainted frame: no X display (run under scripts/test-env.sh)\n");
    return 0;
  }
  // Two cores, as the goal is stated; threads started later inherit it.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(0, &cpus);
  CPU_SET(1, &cpus);
  if (sched_setaffinity(0, sizeof(cpus), &cpus) != 0) std::printf("(not pinned: %s)\n", std::strerror(errno));
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  editor_bench::EditorApp app(argc, argv);
  const editor_bench::AppWiring wired;
  AppState& state = app.state();

  Pointer ptr;
  ptr.conn = xcb_connect(nullptr, nullptr);
  ptr.root = xcb_setup_roots_iterator(xcb_get_setup(ptr.conn)).data->root;
  window_flows().open_shot_annotate(&state, editor_bench::varied_shot(kW, kH));
  ShotAnnotateView* view = nullptr;
  const bool opened = pump_until([&] {
    if (!view && !state.annotate_windows.empty())
      view = annotate_view_of(state.annotate_windows.back().data());
    return view && view->window()->isVisible() && editor_bench::settled(view->model());
  });
  if (!opened) {
    std::fprintf(stderr, "no editor opened\n");
    return 1;
  }
  view->window()->move(0, 0);
  pump_until([&] { return view->mapToGlobal(QPoint(0, 0)).x() < 40; });
  QElapsedTimer settle;
  settle.start();
  pump_until([&] { return settle.elapsed() > 300; });
  const double arrow = frame_ms(*view, ptr, AnnotateTool::Arrow, runs);
  const double pen = frame_ms(*view, ptr, AnnotateTool::Pen, runs);
  std::printf("platform %s, 2 cores, %d moves each\n", qPrintable(QGuiApplication::platformName()), runs);
  std::printf("arrow drag: XTest move to repainted frame: %.2f ms median (goal < 6)\n", arrow);
  std::printf("pen stroke: XTest move to repainted frame: %.2f ms median (goal < 6)\n", pen);
  close_shot_annotate(state, view->editor_id(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  xcb_disconnect(ptr.conn);
  return arrow < 0 || pen < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  if (display_figures(argc, argv, std::min(runs, 200)) != 0) return 1;
  std::printf("arrow drag move (model): %.4f ms median\n", move_ms(AnnotateTool::Arrow, runs));
  std::printf("pen stroke move (model): %.4f ms median\n", move_ms(AnnotateTool::Pen, runs));
  const double mb = undo_history_mb();
  std::printf("undo history, 40 steps on 200 layers: %.1f MB (goal < 64 MB)\n", mb);
  return mb < 64.0 ? 0 : 1;
}
