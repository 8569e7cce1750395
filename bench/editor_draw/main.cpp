// Drawing in the annotate editor on a 3840x2160 shot with 50 layers:
//   - on an X display, the whole way of one pointer move: an XTest motion
//     during an arrow drag and during a pen stroke in a real editor window,
//     to the changed pixels on the X server (the server's delivery, Qt's
//     event, the model's move, the repaint and the flush of the window's
//     backing store, read back with GetImage from a thread on a core of its
//     own); the application is pinned to two cores;
//   - the model's share of the same move, without a display;
//   - the memory the undo history holds after 40 edits of a document of
//     200 layers, every shared pixel buffer and layer list counted once.
//
//   bench_editor_draw [runs]
//
//   - beside it, flameshot's selection drag on the same display and cores,
//     where flameshot is installed: the same walk of XTest moves, each to
//     the moved corner's pixels on the server.
//
// Goals: a move to its pixels on the server under 5 ms at the 90th
// percentile, its median no slower than flameshot's selection drag; undo
// history under 64 MB.
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/gestures.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/live_layers.hpp"
#include "app/annotate/selection.hpp"
#include "app/annotate/tools.hpp"
#include "bench/support/bench_util.hpp"
#include "bench/support/editor_bench.hpp"
#include "bench/support/goals.hpp"
#include "bench/support/screen_watch.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

extern char** environ;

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

struct Frames {
  std::vector<double> ms;
  int unchanged = 0;  // moves after which the watched pixels never changed
};

// The walk of `runs` moves a drag takes: rows across from `start`, right on
// one and left on the next, 8 px a move, `row_moves` a row, each move timed
// to the changed pixels in a square around the pointer. `pause` runs before
// each move.
Frames walk(bench_util::ScreenWatch& watch, QPoint start, int row_moves, int runs,
            const std::function<void()>& pause) {
  Frames f;
  for (int i = 0; i < runs; ++i) {
    const int row = i / row_moves;
    const int k = i % row_moves;
    const int x = row % 2 == 0 ? start.x() + 40 + 8 * k : start.x() + 40 + 8 * (row_moves - 1 - k);
    const QPoint to(x, start.y() + 30 + 40 * row);
    pause();
    const std::optional<double> ms =
        watch.measure(bench_util::ScreenWatch::Input::Motion, to, QRect(to - QPoint(6, 6), QSize(12, 12)));
    if (ms) {
      f.ms.push_back(*ms);
    } else {
      ++f.unchanged;
    }
  }
  return f;
}

// From an XTest move during a drag with `tool` to the moved layer's pixels
// on the server, over `runs` moves. The pointer walks rows of the shot
// (right on one, left on the next), 8 view pixels a move, so each move
// draws where nothing of the gesture was: the watched square around the
// new pointer changes with it.
Frames frame_ms(ShotAnnotateView& view, bench_util::ScreenWatch& watch, AnnotateTool tool, int runs) {
  EditorModel& m = view.model();
  auto* canvas = view.findChild<orvel_ui::windows::shot_annotate::AnnotateCanvas*>("shot-annotate-canvas");
  view.choose_tool(tool);
  const auto at = [&](float u, float v) {
    const ViewPoint p = m.image_to_view(u, v);
    return canvas->mapToGlobal(QPoint(static_cast<int>(p.x), static_cast<int>(p.y)));
  };
  const QPoint start = at(0.1f, 0.12f);
  const QPoint right = at(0.9f, 0.12f);
  watch.move(start);
  pump_until([&] { return true; });
  watch.button(true);
  if (!pump_until([&] { return m.drag.has_value(); })) return {};
  pump_until([&] { return editor_bench::settled(m); });
  const int row_moves = std::max(4, (right.x() - start.x() - 40) / 8);
  // A quiet canvas before each move, as between two moves of a hand.
  const Frames f =
      walk(watch, start, row_moves, runs, [&] { pump_until([&] { return editor_bench::settled(m); }); });
  watch.button(false);
  pump_until([&] { return !m.drag; });
  m.undo();
  pump_until([&] { return editor_bench::settled(m); });
  return f;
}

// ---- the peer's selection drag, in the same run ------------------------------

// A light override-redirect window over the whole screen: what the peer's
// capture window then shows dimmed, so that its selection shows on it.
class Backdrop {
 public:
  explicit Backdrop(xcb_connection_t* conn) : conn_(conn), window_(xcb_generate_id(conn)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const uint32_t values[] = {0xC0C0C0, 1};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn, window_);
    xcb_flush(conn);
  }
  ~Backdrop() {
    xcb_destroy_window(conn_, window_);
    xcb_flush(conn_);
  }
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

 private:
  xcb_connection_t* conn_;
  xcb_window_t window_;
};

// The same walk of moves as frame_ms, in the peer's capture window: a press,
// then each move's corner of the selection to its pixels on the server. The
// peer runs on the application's cores (it inherits this thread's). None
// when the peer is not installed or its window did not come up.
std::optional<Frames> peer_frames(bench_util::ScreenWatch& watch, int runs) {
  const std::filesystem::path config = bench_util::private_dir() / "peer-config";
  std::filesystem::create_directories(config / "flameshot");
  std::ofstream(config / "flameshot" / "flameshot.ini")
      << "[General]\nshowHelp=false\nshowStartupLaunchMessage=false\nshowDesktopNotification=false\n"
         "disabledTrayIcon=true\ncheckForUpdates=false\nshowSidePanelButton=false\n";
  Backdrop backdrop(watch.connection());
  const QRect probe(700, 700, 4, 4);
  const auto wait_screen = [&](const std::function<bool(const std::vector<uint8_t>&)>& done) {
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < until) {
      if (done(watch.pixels(probe))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  const auto grey = [](const std::vector<uint8_t>& px) {
    return !px.empty() && px[0] == 0xC0 && px[1] == 0xC0;
  };
  if (!wait_screen(grey)) return std::nullopt;
  std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.string()};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char program[] = "flameshot", gui[] = "gui";
  char* argv[] = {program, gui, nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, envp.data()) != 0) return std::nullopt;
  std::optional<Frames> out;
  // Its window shows the screen dimmed.
  if (wait_screen([&](const std::vector<uint8_t>& px) { return !px.empty() && !grey(px); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QPoint start(200, 150);
    watch.move(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watch.button(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watch.move(start + QPoint(20, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A pause between two moves, as a hand makes.
    out = walk(watch, start, 150, runs, [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); });
    watch.button(false);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(config.parent_path());
  return out;
}

// The figures on the display, or a note why there are none; false when the
// editor could not be measured.
bool display_figures(int argc, char** argv, int runs) {
  if (!std::getenv("DISPLAY")) {
    bench_goal::unmeasured("move to pixels on the server (no X display: run under scripts/test-env.sh)");
    return true;
  }
  // Two cores for the application, as the goal is stated (threads started
  // later inherit them), and the watching thread on a third where there is
  // one, so that its reads of the screen take no time of the application's.
  const std::vector<int> cores = bench_util::allowed_cores();
  const std::vector<int> app_cores(cores.begin(), cores.begin() + std::min<size_t>(2, cores.size()));
  const std::optional<int> watch_core = cores.size() > 2 ? std::optional(cores[2]) : std::nullopt;
  bench_util::ScreenWatch watch(watch_core);
  if (!bench_util::pin_to(app_cores)) std::printf("(not pinned: %s)\n", std::strerror(errno));
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  editor_bench::EditorApp app(argc, argv);
  const editor_bench::AppWiring wired;
  AppState& state = app.state();

  window_flows().open_shot_annotate(&state, editor_bench::varied_shot(kW, kH));
  ShotAnnotateView* view = nullptr;
  const bool opened = pump_until([&] {
    if (!view && !state.registry.list(WindowGroup::Editors).empty())
      view = annotate_view_of(state.registry.list(WindowGroup::Editors).back().data());
    return view && view->window()->isVisible() && editor_bench::settled(view->model());
  });
  if (!opened) {
    std::fprintf(stderr, "no editor opened\n");
    return false;
  }
  editor_bench::add_fifty_layers(view->model(), kW, kH);
  view->window()->move(0, 0);
  pump_until(
      [&] { return view->mapToGlobal(QPoint(0, 0)).x() < 40 && editor_bench::settled(view->model()); });
  QElapsedTimer settle;
  settle.start();
  pump_until([&] { return settle.elapsed() > 300; });
  const Frames arrow = frame_ms(*view, watch, AnnotateTool::Arrow, runs);
  const Frames pen = frame_ms(*view, watch, AnnotateTool::Pen, runs);
  double load[1] = {-1};
  getloadavg(load, 1);
  std::printf(
      "platform %s, application on %zu cores%s, %d moves each, 3840x2160 shot with %zu layers, load %.1f\n",
      qPrintable(QGuiApplication::platformName()), app_cores.size(),
      watch_core ? ", the watch on another" : "", runs, view->model().doc.layers().size(), load[0]);
  close_shot_annotate(state, view->editor_id(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (const auto& [name, f] : {std::pair{"arrow drag", &arrow}, std::pair{"pen stroke", &pen}}) {
    if (f->ms.empty()) {
      std::fprintf(stderr, "%s: no move reached the screen\n", name);
      return false;
    }
    const double med = bench_util::percentile_of(f->ms, 0.5), p90 = bench_util::percentile_of(f->ms, 0.9);
    std::printf(
        "%s: XTest move to the changed pixels on the server: median %.2f ms, p90 %.2f ms over %zu moves%s\n",
        name, med, p90, f->ms.size(), f->unchanged ? " (some moves changed nothing watched)" : "");
    if (f->unchanged) std::printf("  %d moves left the watched pixels unchanged for 3 s\n", f->unchanged);
    bench_goal::report(p90 < 5.0, "%s, move to pixels on the server: p90 %.2f ms (< 5)", name, p90);
  }
  // The peer's own selection drag on the same display and cores is the bar
  // for the median.
  const std::optional<Frames> peer = peer_frames(watch, runs);
  const double ours = bench_util::percentile_of(arrow.ms, 0.5);
  if (!peer || peer->ms.empty()) {
    bench_goal::unmeasured(
        "arrow drag median %.2f ms no slower than flameshot's selection drag (flameshot %s)", ours,
        peer ? "changed no pixel" : "not installed or its window did not come up");
    return true;
  }
  const double theirs = bench_util::percentile_of(peer->ms, 0.5);
  std::printf(
      "flameshot selection drag: XTest move to the changed pixels on the server: median %.2f ms, p90 %.2f ms "
      "over %zu moves\n",
      theirs, bench_util::percentile_of(peer->ms, 0.9), peer->ms.size());
  bench_goal::report(ours <= theirs,
                     "arrow drag median %.2f ms no slower than flameshot's selection drag %.2f ms", ours,
                     theirs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  if (!display_figures(argc, argv, std::min(runs, 200))) return 1;
  std::printf("arrow drag move (model): %.4f ms median\n", move_ms(AnnotateTool::Arrow, runs));
  std::printf("pen stroke move (model): %.4f ms median\n", move_ms(AnnotateTool::Pen, runs));
  const double mb = undo_history_mb();
  bench_goal::report(mb < 64.0, "undo history, 40 steps on 200 layers: %.1f MB (< 64 MB)", mb);
  return 0;
}
