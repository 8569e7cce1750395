// The editor's live look preview on a shot on a gradient background with
// padding, a shadow and rounded corners.
//
// On an X display, the whole way as a user meets it, in a real editor
// window with the application pinned to two cores, on a 1920x1080 and a
// 3840x2160 shot, each bare, with one rectangle drawn on it and with fifty
// annotations of several kinds (as a user annotates before beautifying):
// the first fill click on the editor as it opened (the Gradient chip on a
// shot without a look), the Padding slider held and moved every 60 ms
// through each of its values at every stride from one step to five, the 3D
// Yaw slider likewise across its track, and the fill switched between a
// solid colour and the gradient by clicks a few a second. Nothing waits for the
// editor: each input is timed to the first picture on the X server that
// shows it or a later input (read back with GetImage from a thread on a
// core of its own), so a preview that falls behind the hand counts every
// frame it is late by.
//
// Then the compose alone while a 3D slider is dragged, its yaw moving a
// degree a frame. The preview is composed from the
// display image (the shot at the size the canvas shows: as the editor scales
// it to fit its window, zoomed in to the preview's 2048 px limit, and for a
// window on a 2x screen) at the preview canvas size held within the display
// image's size (on the 2x screen, within the canvas's 2312x1436 pixels), into one
// workspace for the whole drag, as the editor does (`compose_look_preview`;
// on the 2x screen while the slider is held, the frame composed at half its
// size from the display image halved and enlarged, `compose_look_draft`);
// the process is pinned to two cores. Besides the wall time, the processor
// time of a frame is shown, which other work on the machine does not
// inflate. In the same run the full-size compose of the same look (flat, as
// ImageMagick has no 3D card) is timed against ImageMagick's `convert` doing
// the same steps: a gradient canvas, the shot scaled into a rounded mask, a
// blurred shadow, composited; read and written as raw pixels.
//
//   bench_compose_preview [motions] [preview.png]
//   bench_compose_preview --display-only [motions]  (for profiling the editor's gestures)
//   bench_compose_preview --preview-only [frames]   (for profiling the preview)
//   bench_compose_preview --checksum [frames]       (the preview frames' bytes, hashed: a speed change
//                                                    that keeps them prints the same line)
//   GLIMARA_BENCH_SHOT=3840x2160x0 measures one shot (width, height,
//   annotations) alone; GLIMARA_BENCH_MOTIONS=1 lists every slider motion
//   with the places it went between, to find the ones a row's tail is made of.
//
// On a dense screen: the same under QT_SCALE_FACTOR=2 on a private
// 3840x2160 X server with openbox, in a child process, in every run that has
// a display; the inputs and the watch go by the server's pixels.
//
// Goals: a Padding and a Yaw motion to their pixels under 16 ms (mean and
// 90th percentile) on two cores, a fill click under 50 ms; the full-size
// compose at most 0.2x ImageMagick's time.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/annotate/display_image.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/document/look_state.hpp"
#include "app/screenshot/image_io.hpp"
#include "bench/support/bench_util.hpp"
#include "bench/support/editor_bench.hpp"
#include "bench/support/goals.hpp"
#include "bench/support/screen_watch.hpp"
#include "render/look/compose.hpp"
#include "render/look/mesh_gradient.hpp"
#include "render/look/resample.hpp"
#include "support/openbox.hpp"
#include "support/x_server.hpp"
#include "ui/background.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_record/shot_memory.hpp"

namespace {

using orvel_ui::WindowGroup;

namespace fs = std::filesystem;
namespace sb = orvel_render::shot_background;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The process's processor time (all its threads), ms: on a machine shared
// with other work the wall time of a frame includes waiting for a core, its
// processor time does not.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A window-like capture: title bar, sidebar and text-like stripes.
std::vector<uint8_t> capture_pixels(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      uint8_t v = 245;
      if (y < h / 20)
        v = 60;
      else if (x < w / 5)
        v = 225;
      else if ((y / 12) % 3 == 0 && (x / 7) % 9 != 0)
        v = 90;
      p[0] = v;
      p[1] = static_cast<uint8_t>(v - (x % 17));
      p[2] = static_cast<uint8_t>(v - (y % 13));
      p[3] = 255;
    }
  }
  return px;
}

orvel_app::BackgroundStyle look_background() {
  orvel_app::BackgroundStyle bg;
  orvel_render::mesh_gradient::apply_preset(bg, 0);
  bg.padding = 0.08f;
  bg.radius = 14.0f;
  bg.shadow = 0.6f;
  bg.canvas_radius = 18.0f;
  return bg;
}

// The first two of the cores the process may run on, so that a run started
// under `taskset -c 2,3` stays off the cores other work was given.
void pin_to_two_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) CPU_SET(0, &allowed), CPU_SET(1, &allowed);
  cpu_set_t set;
  CPU_ZERO(&set);
  int kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &set), ++kept;
  }
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

// ImageMagick doing the flat look at full size, median milliseconds;
// negative when convert fails.
double time_convert(const fs::path& dir, const std::vector<uint8_t>& shot, uint32_t w, uint32_t h,
                    uint32_t out_w, uint32_t out_h, const std::array<float, 4>& card, int runs) {
  const fs::path in = dir / "in.raw";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(shot.data()), std::streamsize(shot.size()));
  const auto cw = static_cast<uint32_t>(card[2] * static_cast<float>(out_w));
  const auto ch = static_cast<uint32_t>(card[3] * static_cast<float>(out_h));
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string out_size = std::to_string(out_w) + "x" + std::to_string(out_h);
  const std::string card_size = std::to_string(cw) + "x" + std::to_string(ch);
  const std::string round =
      "roundrectangle 0,0 " + std::to_string(cw - 1) + "," + std::to_string(ch - 1) + " 14,14";
  const std::vector<std::string> args = {"convert",     "-size",
                                         out_size,      "gradient:#FF4D6D-#1D2B6B",
                                         "(",           "-size",
                                         size,          "-depth",
                                         "8",           "bgra:" + in.string(),
                                         "-resize",     card_size + "!",
                                         "(",           "-size",
                                         card_size,     "xc:black",
                                         "-fill",       "white",
                                         "-draw",       round,
                                         ")",           "-alpha",
                                         "off",         "-compose",
                                         "CopyOpacity", "-composite",
                                         "(",           "+clone",
                                         "-background", "black",
                                         "-shadow",     "60x20+0+14",
                                         ")",           "+swap",
                                         "-background", "none",
                                         "-compose",    "over",
                                         "-layers",     "merge",
                                         "+repage",     ")",
                                         "-gravity",    "center",
                                         "-compose",    "over",
                                         "-composite",  "-depth",
                                         "8",           "bgra:" + (dir / "out.raw").string()};
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    if (!bench_util::run(args)) return -1;
    times.push_back(ms_since(t0));
  }
  return median(times);
}

// ---- the whole way, on a display -------------------------------------------

using orvel_app::annotate::EditorModel;
using orvel_app::annotate::PropsTab;
using orvel_ui::windows::ShotAnnotateView;

// A point or region of Qt's global coordinates in the server's pixels: on
// a scaled desktop (QT_SCALE_FACTOR=2 on a 3840x2160 server) they differ.
QPoint on_server(QPoint p) {
  const qreal r = qApp->devicePixelRatio();
  return {static_cast<int>(std::lround(p.x() * r)), static_cast<int>(std::lround(p.y() * r))};
}
QRect on_server(QRect q) {
  const qreal r = qApp->devicePixelRatio();
  return {on_server(q.topLeft()), QSize(static_cast<int>(std::lround(q.width() * r)),
                                        std::max(1, static_cast<int>(std::lround(q.height() * r))))};
}

// The editor's window on a 3840x2160 shot with the look, its canvas and a
// watch of the screen.
struct Editor {
  ShotAnnotateView* view = nullptr;
  QWidget* canvas = nullptr;

  EditorModel& model() const { return view->model(); }
  // The canvas's middle rows on the screen: every change of the look
  // (the card's size, its tilt, the fill beside it) shows along them.
  QRect watched() const {
    const QPoint g = canvas->mapToGlobal(QPoint(0, canvas->height() / 2));
    return on_server(QRect(g, QSize(canvas->width(), 2)));
  }
  bool settled() const { return editor_bench::settled(model()); }
};

// A control of the side panel scrolled into view; none when it never shows.
QWidget* control(const Editor& e, const char* id) {
  QWidget* w = nullptr;
  editor_bench::pump_until([&] {
    w = e.view->findChild<QWidget*>(id);
    return w && w->isVisible() && w->width() > 20;
  });
  if (!w || !w->isVisible()) return nullptr;
  if (auto* area = e.view->findChild<QScrollArea*>("shot-props-scroll"); area && area->isAncestorOf(w))
    area->ensureWidgetVisible(w, 10, 40);
  editor_bench::pump_until([] { return false; }, 100);
  return w;
}

void show_tab(const Editor& e, PropsTab tab) {
  EditorModel& m = e.model();
  m.props_tab = tab;
  m.mark(orvel_app::annotate::kDirtyPanels);
  m.notify();
  editor_bench::pump_until([] { return false; }, 100);
}

// A hand's pace: a held slider moves every 60 ms, and a fill chip is
// clicked a few times a second.
constexpr auto kMotionInterval = std::chrono::milliseconds(60);
constexpr auto kClickInterval = std::chrono::milliseconds(300);

// The watched pixels once the editor has caught up: settled, and the
// screen the same on two reads in a row.
std::vector<uint8_t> shown_when_settled(Editor& e, bench_util::ScreenWatch& watch) {
  std::vector<uint8_t> last;
  std::vector<uint8_t> now;
  editor_bench::pump_until(
      [&] {
        if (!e.settled()) return false;
        now = watch.pixels(e.watched());
        const bool same = now == last;
        last = now;
        return same;
      },
      5000);
  // The last read counts only after a breath in which the pixels held.
  editor_bench::pump_until([] { return false; }, 40);
  return watch.pixels(e.watched());
}

// What a paced row gave, per input timed.
struct Row {
  std::vector<double> ms;  // inputs whose pictures reached the screen
  size_t missed = 0;       // inputs nothing after them reached it
};

Row timed(const bench_util::ScreenWatch::PacedRow& row, const std::vector<std::vector<uint8_t>>& shown,
          const std::function<bool(size_t)>& counts) {
  Row out;
  const std::vector<std::optional<double>> lat = bench_util::paced_latencies(row, shown);
  for (size_t i = 0; i < lat.size(); ++i) {
    if (!counts(i)) continue;
    if (lat[i])
      out.ms.push_back(*lat[i]);
    else
      ++out.missed;
  }
  return out;
}

// A held slider moved across its track every 60 ms, as a hand drags it,
// each motion timed to the first picture on the server that shows it (or a
// later one). The track's places are fractions of its width, and `path`
// the places visited, in order, one a motion, from the last place. First, with the button
// already held, each place is visited and the editor left to catch up, to
// learn what each motion shows; then the timed row, which waits for
// nothing. `held` says when the press took.
Row held_drag(Editor& e, bench_util::ScreenWatch& watch, const char* id, const std::vector<double>& places,
              const std::vector<size_t>& path, const std::function<bool()>& held) {
  QWidget* slider = control(e, id);
  if (!slider || places.empty()) return {};
  const auto point = [&](size_t k) {
    const double x = std::round(places[k] * static_cast<double>(slider->width() - 1));
    return on_server(slider->mapToGlobal(QPoint(static_cast<int>(x), slider->height() / 2)));
  };
  watch.move(
      on_server(slider->mapToGlobal(QPoint(static_cast<int>(0.1 * slider->width()), slider->height() / 2))));
  editor_bench::pump_until([] { return false; }, 30);
  watch.button(true);
  if (!editor_bench::pump_until(held)) return {};
  std::vector<std::vector<uint8_t>> place(places.size());
  for (size_t k = 0; k < places.size(); ++k) {
    watch.move(point(k));
    place[k] = shown_when_settled(e, watch);
  }
  std::vector<bench_util::ScreenWatch::Step> steps;
  std::vector<std::vector<uint8_t>> shown;
  for (const size_t k : path) {
    steps.push_back({bench_util::ScreenWatch::Input::Motion, point(k)});
    shown.push_back(place[k]);
  }
  const auto row = watch.paced(steps, kMotionInterval, e.watched());
  watch.button(false);
  editor_bench::pump_until([&] { return !held() && e.settled(); });
  Row out = timed(row, shown, [](size_t) { return true; });
  // GLIMARA_BENCH_MOTIONS lists every motion, from which place to which, to
  // find the ones a row's tail is made of.
  if (std::getenv("GLIMARA_BENCH_MOTIONS")) {
    const std::vector<std::optional<double>> lat = bench_util::paced_latencies(row, shown);
    size_t from = path.empty() ? 0 : places.size() - 1;
    for (size_t i = 0; i < lat.size() && i < path.size(); ++i) {
      std::printf("  %s motion %zu: place %zu to %zu: %s%.1f ms\n", id, i, from, path[i],
                  lat[i] ? "" : "never ", lat[i].value_or(0.0));
      from = path[i];
    }
  }
  return out;
}

// Back and forth between a fifth and four fifths of the track, 3 % a
// motion (each motion changes the value): 21 places, `motions` of them.
std::pair<std::vector<double>, std::vector<size_t>> sweep(int motions) {
  std::vector<double> places;
  for (int k = 0; k <= 20; ++k) places.push_back(0.2 + 0.03 * k + 0.015);
  std::vector<size_t> path;
  for (int i = 0; i < motions; ++i) {
    // From the far end, where the visits stopped, back.
    const int k = (i + 21) % 40;
    path.push_back(static_cast<size_t>(k < 20 ? k : 40 - k));
  }
  return {places, path};
}

// Every value of a slider of `ticks` steps, each at the middle of the
// track's span that gives it, and a path over the whole track and back at
// every stride from one tick to `max_stride`: each value shown, reached
// by every size of motion a hand makes.
std::pair<std::vector<double>, std::vector<size_t>> every_step(int ticks, int max_stride) {
  std::vector<double> places;
  for (int k = 0; k <= ticks; ++k) places.push_back(static_cast<double>(k) / ticks);
  std::vector<size_t> path;
  size_t at = static_cast<size_t>(ticks);
  for (int stride = 1; stride <= max_stride; ++stride) {
    for (int dir : {-1, 1}) {
      for (;;) {
        const long next = static_cast<long>(at) + dir * stride;
        if (next < 0 || next > ticks) break;
        at = static_cast<size_t>(next);
        path.push_back(at);
      }
    }
  }
  return {places, path};
}

// Clicks that switch the fill between a solid colour and the gradient, a
// few a second; the clicks to the gradient are timed to their pixels.
Row fill_clicks(Editor& e, bench_util::ScreenWatch& watch, int clicks) {
  QWidget* gradient = control(e, "chip-bg-fill-gradient");
  QWidget* solid = control(e, "chip-bg-fill-solid");
  if (!gradient || !solid) return {};
  const auto at = [](QWidget* chip) { return on_server(chip->mapToGlobal(chip->rect().center())); };
  std::vector<uint8_t> state[2];
  for (int i = 0; i < 2; ++i) {
    watch.measure(bench_util::ScreenWatch::Input::Click, at(i == 0 ? solid : gradient), e.watched());
    state[i] = shown_when_settled(e, watch);
  }
  std::vector<bench_util::ScreenWatch::Step> steps;
  std::vector<std::vector<uint8_t>> shown;
  for (int i = 0; i < 2 * clicks; ++i) {
    steps.push_back({bench_util::ScreenWatch::Input::Click, at(i % 2 == 0 ? solid : gradient)});
    shown.push_back(state[i % 2]);
  }
  const auto row = watch.paced(steps, kClickInterval, e.watched());
  editor_bench::pump_until([&] { return e.settled(); });
  return timed(row, shown, [](size_t i) { return i % 2 == 1; });
}

struct Figures {
  // The first fill click on the editor as it opened on the shot, before
  // any look: the Gradient chip, to its pixels.
  std::optional<double> fresh_fill;
  Row padding;
  Row yaw;
  Row fill;
  QSize canvas;
  // During the Yaw row, percent of the application's cores' time: held back
  // by the hypervisor, and spent by other processes (the X server among them).
  std::optional<double> yaw_steal;
  std::optional<double> yaw_others;
};

// The time of `cores` in ticks since boot (/proc/stat): all of it, the busy
// part, and what the hypervisor gave other guests; none where the kernel
// does not say. On a shared machine two pinned cores are not always two
// cores' worth.
struct CoreTicks {
  uint64_t steal = 0;
  uint64_t busy = 0;  // neither idle nor waiting on a disk nor stolen
  uint64_t total = 0;
};
std::optional<CoreTicks> core_ticks(const std::vector<int>& cores) {
  std::ifstream in("/proc/stat");
  CoreTicks t;
  size_t found = 0;
  std::string name;
  while (in >> name) {
    std::string rest;
    std::getline(in, rest);
    if (name.rfind("cpu", 0) != 0 || name.size() <= 3) continue;
    const int cpu = std::atoi(name.c_str() + 3);
    if (std::find(cores.begin(), cores.end(), cpu) == cores.end()) continue;
    std::istringstream fields(rest);
    uint64_t v = 0;
    for (int k = 0; fields >> v; ++k) {
      // user nice system idle iowait irq softirq steal; guest time is in user.
      if (k < 8) t.total += v;
      if (k == 7) t.steal += v;
      if (k < 3 || k == 5 || k == 6) t.busy += v;
    }
    ++found;
  }
  if (found != cores.size()) return std::nullopt;
  return t;
}

// `count` annotations drawn on the editor's w x h shot: a rectangle first,
// then outlines, arrows, boxes, highlighter strokes and text notes spread
// over it.
void annotate(EditorModel& m, uint32_t w, uint32_t h, int count) {
  using orvel_app::OverlayMode;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  m.edit(orvel_app::annotate::kDirtyCanvas, [&] {
    for (int i = 0; i < count; ++i) {
      const float x = 0.05f + 0.09f * static_cast<float>(i % 10);
      const float y = 0.08f + 0.18f * static_cast<float>((i / 10) % 5);
      orvel_app::annotate::DrawnLayerStyle style;
      switch (i % 5) {
        case 0:
          orvel_app::annotate::add_drawn_layer(m.doc, OverlayMode::Outline, "#EF4444", style, {x, y},
                                               {x + 0.07f, y + 0.1f}, fw, fh, 6);
          break;
        case 1:
          orvel_app::annotate::add_drawn_layer(m.doc, OverlayMode::Arrow, "#3B82F6", style, {x, y},
                                               {x + 0.06f, y + 0.08f}, fw, fh, 6);
          break;
        case 2:
          orvel_app::annotate::add_drawn_layer(m.doc, OverlayMode::Box, "#22C55E", style, {x, y},
                                               {x + 0.05f, y + 0.04f}, fw, fh, 6);
          break;
        case 3: {
          std::vector<orvel_app::OverlayPoint> line;
          for (int k = 0; k <= 8; ++k) line.push_back({x + 0.008f * static_cast<float>(k), y + 0.05f});
          m.doc.push_pen_stroke(line, std::string_view("#F5E642"), true, 28.0f);
          orvel_app::annotate::finish_highlighter_layer(
              m.doc, {"", orvel_app::OverlayHighlightStyle::Marker, std::nullopt});
          break;
        }
        default:
          orvel_app::annotate::add_drawn_layer(m.doc, OverlayMode::Mask, "#111827", style, {x, y + 0.1f},
                                               {x + 0.06f, y + 0.13f}, fw, fh, 6);
          break;
      }
    }
  });
}

// The gestures in a real editor window on a w x h shot with `annotations`
// drawn on it.
std::optional<Figures> gestures_on(orvel_ui::AppState& state, bench_util::ScreenWatch& watch,
                                   const std::vector<int>& app_cores, uint32_t w, uint32_t h, int annotations,
                                   int motions) {
  orvel_ui::windows::window_flows().open_shot_annotate(&state,
                                                       editor_bench::shot_of(capture_pixels(w, h), w, h));
  Editor e;
  const bool opened = editor_bench::pump_until(
      [&] {
        if (!e.view && !state.registry.list(WindowGroup::Editors).empty())
          e.view =
              orvel_ui::windows::annotate_view_of(state.registry.list(WindowGroup::Editors).back().data());
        return e.view && e.view->window()->isVisible() && e.settled();
      },
      30000);
  if (!opened) {
    std::fprintf(stderr, "no editor opened\n");
    return std::nullopt;
  }
  e.canvas = e.view->findChild<QWidget*>("shot-annotate-canvas");
  e.view->window()->move(0, 0);
  EditorModel& m = e.model();
  annotate(m, w, h, annotations);
  editor_bench::pump_until([&] { return e.view->mapToGlobal(QPoint(0, 0)).x() < 40 && e.settled(); }, 30000);
  editor_bench::pump_until([] { return false; }, 300);

  Figures f;
  // As a user beautifies a new shot: the Background tab, then a fill.
  show_tab(e, PropsTab::Background);
  if (QWidget* gradient = control(e, "chip-bg-fill-gradient")) {
    // For a look inside: GLIMARA_BENCH_PERF names a folder where perf
    // records this process around the first fill click of each editor.
    pid_t perf = 0;
    if (const char* dir = std::getenv("GLIMARA_BENCH_PERF")) {
      const std::string name = "fresh-fill-" + std::to_string(w) + "x" + std::to_string(h) + "-" +
                               std::to_string(annotations) + ".data";
      perf = bench_util::spawn_logged(
          {"perf", "record", "-F", "1000", "--call-graph", "dwarf,16384", "-p", std::to_string(::getpid()),
           "-o", (std::filesystem::path(dir) / name).string()},
          std::filesystem::path(dir) / "perf.txt");
      // perf takes a moment to attach to every thread.
      editor_bench::pump_until([] { return false; }, 1500);
    }
    f.fresh_fill = watch.measure(bench_util::ScreenWatch::Input::Click,
                                 on_server(gradient->mapToGlobal(gradient->rect().center())), e.watched());
    editor_bench::pump_until([&] { return e.settled(); });
    if (perf > 0) {
      ::kill(perf, SIGINT);
      ::waitpid(perf, nullptr, 0);
    }
  }
  m.edit(orvel_app::annotate::kDirtyLook, [&] { m.look.background = look_background(); });
  editor_bench::pump_until([&] { return e.settled(); }, 30000);
  editor_bench::pump_until([] { return false; }, 300);
  // Padding's every value, 0 to 40 %, at every stride from one step to
  // five (a slow hand and a quick one).
  const auto [padding_places, padding_path] = every_step(40, 5);
  f.padding = held_drag(e, watch, "shot-bg-slider-0", padding_places, padding_path,
                        [&] { return m.bg_panel.slider_drag.has_value(); });
  f.fill = fill_clicks(e, watch, std::max(5, motions / 8));
  show_tab(e, PropsTab::ThreeD);
  const auto [yaw_places, yaw_path] = sweep(motions);
  const std::optional<CoreTicks> before = core_ticks(app_cores);
  const double cpu_before = cpu_ms();
  f.yaw = held_drag(e, watch, "shot-d3-slider0", yaw_places, yaw_path,
                    [&] { return m.shot3d_slider_drag.has_value(); });
  const double own_ms = cpu_ms() - cpu_before;
  const std::optional<CoreTicks> after = core_ticks(app_cores);
  if (before && after && after->total > before->total) {
    const double total = static_cast<double>(after->total - before->total);
    f.yaw_steal = 100.0 * static_cast<double>(after->steal - before->steal) / total;
    // The rest of these cores' busy time was someone else's (or less: the
    // watch's time on a core of its own is taken off too).
    const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const double others = static_cast<double>(after->busy - before->busy) - own_ms / tick_ms;
    f.yaw_others = 100.0 * std::max(others, 0.0) / total;
  }
  f.canvas = QSize(e.canvas->width(), e.canvas->height());
  orvel_ui::windows::close_shot_annotate(state, e.view->editor_id(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The copy a closing editor leaves on the clipboard is no part of the
  // next shot's gestures.
  editor_bench::pump_until([] { return orvel_ui::work_pool().activeThreadCount() == 0; }, 60000);
  editor_bench::pump_until([] { return false; }, 200);
  return f;
}

// The slider motions and fill clicks in a real editor window, to the
// pixels on the server, on a 1080p and a 4K shot; false when the editor
// could not be measured.
bool display_figures(int argc, char** argv, int motions) {
  if (!std::getenv("DISPLAY")) {
    bench_goal::unmeasured(
        "look gestures to pixels on the server (no X display: run under scripts/test-env.sh)");
    return true;
  }
  const std::vector<int> cores = bench_util::allowed_cores();
  const std::vector<int> app_cores(cores.begin(), cores.begin() + std::min<size_t>(2, cores.size()));
  const std::optional<int> watch_core = cores.size() > 2 ? std::optional(cores[2]) : std::nullopt;
  bench_util::ScreenWatch watch(watch_core);
  bench_util::pin_to(app_cores);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Large buffers come and go as the application's do: mapped on their own
  // and handed back when freed.
  orvel_ui::windows::tune_allocator_for_shots();
  editor_bench::EditorApp app(argc, argv);
  const editor_bench::AppWiring wired;
  bool measured = true;
  // GLIMARA_BENCH_SHOT (say "1920x1080x0": width, height, annotations)
  // measures that shot alone, for a profiler's look at one row.
  const char* only = std::getenv("GLIMARA_BENCH_SHOT");
  for (const QSize shot : {QSize(1920, 1080), QSize(3840, 2160)})
    for (const int annotations : {0, 1, 50}) {
      if (only && std::to_string(shot.width()) + "x" + std::to_string(shot.height()) + "x" +
                          std::to_string(annotations) !=
                      only)
        continue;
      const auto w = static_cast<uint32_t>(shot.width());
      const auto h = static_cast<uint32_t>(shot.height());
      const std::optional<Figures> f = gestures_on(app.state(), watch, app_cores, w, h, annotations, motions);
      if (!f) return false;
      double load[1] = {-1};
      getloadavg(load, 1);
      std::printf(
          "on the display: %ux%u shot with %d annotations, canvas %dx%d at %.2gx, application on %zu "
          "cores%s, "
          "inputs %lld ms apart (clicks %lld), not waited on, load %.1f\n",
          w, h, annotations, f->canvas.width(), f->canvas.height(), qApp->devicePixelRatio(),
          app_cores.size(), watch_core ? ", the watch on another" : "",
          static_cast<long long>(kMotionInterval.count()), static_cast<long long>(kClickInterval.count()),
          load[0]);
      if (f->yaw_steal && f->yaw_others) {
        std::printf(
            "  during the Yaw row, of the application's cores' time other processes took %.0f%% and the "
            "hypervisor held back %.0f%%\n",
            *f->yaw_others, *f->yaw_steal);
      }
      const auto say = [&](const char* what, const Row& r, double goal) {
        if (r.ms.empty()) {
          std::fprintf(stderr, "%s on %ux%u: nothing reached the screen\n", what, w, h);
          measured = false;
          return;
        }
        double sum = 0;
        for (const double v : r.ms) sum += v;
        const double mean = sum / static_cast<double>(r.ms.size());
        const double p90 = bench_util::percentile_of(r.ms, 0.9);
        bench_goal::report(
            mean < goal && p90 < goal && r.missed == 0,
            "%s, %ux%u shot, %d annotations, at %.2gx, to its pixels on the server: mean %.1f ms, p90 "
            "%.1f ms over %zu, %zu never shown, load %.1f (< %.0f)",
            what, w, h, annotations, qApp->devicePixelRatio(), mean, p90, r.ms.size(), r.missed, load[0],
            goal);
      };
      say("Padding slider motion", f->padding, 16.0);
      say("3D Yaw slider motion", f->yaw, 16.0);
      say("Gradient fill click", f->fill, 50.0);
      if (f->fresh_fill) {
        bench_goal::report(
            *f->fresh_fill < 50.0,
            "the first fill click on a fresh editor (the Gradient chip on a shot without a look), %ux%u "
            "shot, %d annotations, at %.2gx, to its pixels on the server: %.1f ms, load %.1f (< 50)",
            w, h, annotations, qApp->devicePixelRatio(), *f->fresh_fill, load[0]);
      } else {
        bench_goal::unmeasured(
            "the first fill click on a fresh editor, %ux%u shot, %d annotations (nothing shown)", w, h,
            annotations);
      }
    }
  return measured;
}

}  // namespace

// The gestures again on a dense screen, in a child process of this one: a
// private 3840x2160 X server with openbox and QT_SCALE_FACTOR=2, as most
// new laptops' screens are. The child writes its figures and goals to this
// process's output; false when it could not measure.
bool dense_screen_figures(int motions, const std::vector<int>& cores) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
  std::fflush(stdout);
  // The child picks its own two cores and the watch's from all of ours.
  bench_util::pin_to(cores);
  const std::string count = std::to_string(motions);
  return bench_util::run({self, "--dense", count});
}

int dense_child(int argc, char** argv, int motions) {
  test_support::PrivateXServer server{"3840x2160x24"};
  test_support::Openbox wm;
  setenv("QT_SCALE_FACTOR", "2", 1);
  return display_figures(argc, argv, motions) ? 0 : 1;
}

int main(int argc, char** argv) {
  const std::vector<int> all_cores = bench_util::allowed_cores();
  if (argc > 1 && std::string(argv[1]) == "--dense") {
    const int motions = argc > 2 ? std::max(10, std::atoi(argv[2])) : 60;
    int child_argc = 1;
    return dense_child(child_argc, argv, motions);
  }
  const bool checksum = argc > 1 && std::string(argv[1]) == "--checksum";
  const bool preview_only = checksum || (argc > 1 && std::string(argv[1]) == "--preview-only");
  const bool display_only = argc > 1 && std::string(argv[1]) == "--display-only";
  if (preview_only || display_only) {
    --argc;
    ++argv;
  }
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
  // The whole way first: its watching thread must start before the process
  // is held to two cores.
  if (!preview_only && !display_figures(argc, argv, frames)) return 1;
  if (!preview_only && std::getenv("DISPLAY") && !dense_screen_figures(frames, all_cores)) {
    std::fprintf(stderr, "the gestures on a 2x screen could not be measured\n");
    return 1;
  }
  if (display_only) return 0;
  pin_to_two_cores();
  constexpr uint32_t W = 3840;
  constexpr uint32_t H = 2160;
  const std::vector<uint8_t> shot = capture_pixels(W, H);
  const orvel_app::BackgroundStyle bg = look_background();

  // The display image: the shot at the size the canvas shows it, as the
  // editor scales it when the shot fits the window, and when it is zoomed
  // in far enough that the preview reaches its 2048 px limit. The preview is
  // composed from it, at most at its size, with one workspace for the whole
  // drag, as the editor does.
  struct Drag {
    const char* name;
    orvel_app::annotate::PixelSize display;
    std::optional<sb::OutSize> canvas;  // the most the canvas shows, when not the display image's size
    bool draft = false;                 // a dense screen's gesture frame: half the size, enlarged
  };
  const Drag drags[] = {
      {"fitted", orvel_app::annotate::display_size_for(W, H, orvel_app::annotate::kDisplayBudgetFit),
       std::nullopt},
      {"zoomed in", {sb::kPreviewMaxWidth, sb::kPreviewMaxWidth * H / W}, std::nullopt},
      // The editor's window on a 2x screen: the display image made for its
      // budget, the frame at the canvas's size in the screen's pixels.
      {"on a 2x screen",
       orvel_app::annotate::display_size_for(W, H, orvel_app::annotate::display_budget_for(1.0f, 2.0)),
       sb::OutSize{2312, 1436}},
      // The same while the slider is held: each frame composed at half its
      // size on a side from the display image halved, and enlarged.
      {"on a 2x screen while dragged",
       orvel_app::annotate::display_size_for(W, H, orvel_app::annotate::display_budget_for(1.0f, 2.0)),
       sb::OutSize{2312, 1436}, true},
  };
  double frame = 0.0;
  for (const Drag& d : drags) {
    const float factor = static_cast<float>(d.display.width) / static_cast<float>(W);
    const auto display = orvel_app::screenshot::scale_bgra(shot, W, H, factor);
    if (!display) {
      std::fprintf(stderr, "no display image\n");
      return 2;
    }
    const sb::OutSize max_canvas = d.canvas.value_or(sb::OutSize{display->width, display->height});
    std::vector<uint8_t> halved;
    if (d.draft) orvel_render::look::halve_pixels(display->pixels, display->width, display->height, halved);

    std::vector<double> frame_ms;
    std::vector<double> frame_cpu_ms;
    orvel_app::Shot3d tilt = orvel_app::look::default_3d_look();
    sb::LookWorkspace workspace;
    std::optional<sb::ComposedLookView> last;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over every frame
    for (int i = 0; i < frames; ++i) {
      tilt.yaw_deg = -30.0f + static_cast<float>(i % 60);
      const auto t0 = Clock::now();
      const double c0 = cpu_ms();
      auto look =
          d.draft
              ? sb::compose_look_draft(workspace, halved, (display->width + 1) / 2, (display->height + 1) / 2,
                                       W, H, bg, std::nullopt, tilt, max_canvas)
              : sb::compose_look_preview(workspace, display->pixels, display->width, display->height, W, H,
                                         bg, std::nullopt, tilt, max_canvas);
      frame_ms.push_back(ms_since(t0));
      frame_cpu_ms.push_back(cpu_ms() - c0);
      if (!look) {
        std::fprintf(stderr, "compose failed: %s\n", look.error().c_str());
        return 2;
      }
      last = *look;
      if (checksum) {
        for (const uint8_t b : look->pixels) hash = (hash ^ b) * 1099511628211ull;
      }
    }
    if (checksum) {
      std::printf("%s: %016llx\n", d.name, static_cast<unsigned long long>(hash));
      continue;
    }
    const double median_ms = median(frame_ms);
    if (&d == &drags[0]) frame = median_ms;
    std::printf("3D slider drag, 3840x2160 shot %s, preview %ux%u from a %ux%u display image, 2 cores:\n",
                d.name, last->width, last->height, display->width, display->height);
    std::printf("  compose alone per frame: median %.2f ms, 90th percentile %.2f ms\n", median_ms,
                percentile(frame_ms, 0.9));
    std::printf(
        "  processor time per frame: median %.2f ms over both cores (about %.2f ms of wall time on two idle "
        "cores)\n",
        median(frame_cpu_ms), median(frame_cpu_ms) / 2.0);
    if (argc > 2 && &d == &drags[0]) {
      (void)orvel_app::screenshot::save_image(argv[2], last->pixels, last->width, last->height, 0, 90);
    }
  }

  if (preview_only) return 0;
  (void)frame;

  // The full-size compose of the flat look against ImageMagick.
  std::vector<double> full_ms;
  std::optional<sb::ComposedLook> full;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    auto look = sb::compose_look(shot, W, H, bg, std::nullopt, std::nullopt);
    full_ms.push_back(ms_since(t0));
    if (!look) return 2;
    full = std::move(*look);
  }
  const double ours = median(full_ms);
  const fs::path dir = bench_util::private_dir();
  const double theirs = time_convert(dir, shot, W, H, full->width, full->height, full->card, 3);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (theirs > 0) {
    bench_goal::report(
        ours / theirs <= 0.2,
        "full-size compose %ux%u, 2 cores: median %.1f ms | convert %.1f ms | %.3fx its time (<= 0.2)",
        full->width, full->height, ours, theirs, ours / theirs);
  } else {
    bench_goal::unmeasured("full-size compose at most 0.2x convert's time (convert failed; ours %.1f ms)",
                           ours);
  }
  return 0;
}
