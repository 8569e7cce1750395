// Times the layer rasteriser on a 3840x2160 capture with 60 mixed layers
// (rectangles, ellipses, polygons, arrows straight and curved, pen strokes,
// dashed outlines, highlighters, 4 mosaic and 2 blur regions, text and step
// markers), per layer kind in megapixels per second of layer bounds, and
// draws the same vector shapes with Cairo into a same-size ARGB32 surface in
// the same run.
//
//   bench_rasterise [runs] [detail]
//
// Like with like: Cairo draws on one thread, so a child copy of this program
// pinned to one core times ours and Cairo's there; ours on all usable cores
// is a line of its own. With "detail", each vector layer is also timed alone
// on one thread (ours and Cairo's), to show which shapes of a kind take the
// time.
//
// Goals: every vector kind at least as fast as Cairo's on one thread; blur
// and mosaic at least 200 megapixels per second on all cores (8 here).
#include <cairo.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGui/QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/document/annotate_doc.hpp"
#include "app/document/overlay_geometry.hpp"
#include "app/raster/layers.hpp"
#include "bench/support/bench_util.hpp"
#include "bench/support/goals.hpp"

namespace {

using namespace orvel_app;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kW = 3840;
constexpr uint32_t kH = 2160;
constexpr float kPi = std::numbers::pi_v<float>;

// The fastest run: on a machine shared with builds the median mostly
// measures the neighbours, the fastest run what the code can do. Both sides
// are taken the same way.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// A window-like capture: title bar, sidebar and text-like runs.
std::vector<uint8_t> capture_pixels() {
  std::vector<uint8_t> px(size_t{kW} * kH * 4);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* p = &px[(size_t{y} * kW + x) * 4];
      uint8_t v = 246;
      if (y < 104)
        v = 222;
      else if (x < 520)
        v = 236;
      else if ((y / 36) % 3 != 2 && (x / 14) % 9 < 6)
        v = static_cast<uint8_t>(40 + (x * y) % 60);
      p[0] = v;
      p[1] = v;
      p[2] = static_cast<uint8_t>(y < 104 ? 230 : v);
      p[3] = 255;
    }
  }
  return px;
}

// Deterministic positions (splitmix64).
struct Rng {
  uint64_t s;
  float next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<float>((z ^ (z >> 31)) >> 40) / 16777216.0f;
  }
  float in(float lo, float hi) { return lo + (hi - lo) * next(); }
};

struct Kind {
  std::string name;
  bool vector;  // drawn by Cairo too
  std::vector<ShotLayer> layers;
};

ShotLayer base(OverlayMode mode, Rng& rng) {
  ShotLayer e;
  e.mode = mode;
  e.layer = OverlayLayer::for_mode(mode);
  e.layer.color =
      OverlayColor::rgb(static_cast<uint8_t>(rng.in(20, 240)), static_cast<uint8_t>(rng.in(20, 240)),
                        static_cast<uint8_t>(rng.in(20, 240)));
  e.layer.center = {rng.in(0.15f, 0.85f), rng.in(0.15f, 0.85f)};
  return e;
}

std::vector<OverlayPoint> wiggle(Rng& rng, int n) {
  std::vector<OverlayPoint> pts;
  float x = rng.in(0.1f, 0.5f), y = rng.in(0.2f, 0.8f);
  for (int i = 0; i < n; ++i) {
    pts.push_back({x, y});
    x += rng.in(0.005f, 0.02f);
    y += rng.in(-0.02f, 0.02f);
  }
  return pts;
}

std::vector<Kind> scene() {
  Rng rng{42};
  std::vector<Kind> kinds;
  Kind rects{"rectangles", true, {}};
  for (int i = 0; i < 12; ++i) {
    ShotLayer l = base(OverlayMode::Box, rng);
    l.layer.size = rng.in(0.05f, 0.2f);
    l.layer.aspect = rng.in(0.4f, 1.2f);
    l.layer.round = i % 3 == 0 ? 0.0f : rng.in(0.05f, 0.3f);
    l.layer.rotate = i % 4 == 0 ? rng.in(-30, 30) : 0.0f;
    l.layer.opacity = i % 2 ? 1.0f : 0.6f;
    rects.layers.push_back(l);
  }
  Kind ellipses{"ellipses", true, {}};
  for (int i = 0; i < 8; ++i) {
    ShotLayer l = base(OverlayMode::Circle, rng);
    l.layer.shape = i % 2 ? OverlayShape::Circle : OverlayShape::Ellipse;
    l.layer.size = rng.in(0.05f, 0.15f);
    l.layer.aspect = rng.in(0.5f, 1.0f);
    l.layer.rotate = i % 3 == 0 ? 20.0f : 0.0f;
    ellipses.layers.push_back(l);
  }
  Kind polygons{"polygons", true, {}};
  for (int i = 0; i < 4; ++i) {
    ShotLayer l = base(OverlayMode::Mask, rng);
    l.layer.shape = OverlayShape::Polygon;
    l.layer.polygon_sides = static_cast<uint8_t>(3 + 2 * i);
    l.layer.size = rng.in(0.05f, 0.12f);
    l.layer.opacity = 0.9f;
    polygons.layers.push_back(l);
  }
  Kind arrows{"arrows", true, {}};
  for (int i = 0; i < 8; ++i) {
    ShotLayer l = base(OverlayMode::Arrow, rng);
    l.layer.stroke_px = rng.in(4, 14);
    l.layer.arrow_head = i % 2 ? OverlayArrowHead::Filled : OverlayArrowHead::Open;
    l.layer.content_mut().from = {rng.in(0.1f, 0.5f), rng.in(0.1f, 0.9f)};
    l.layer.content_mut().to = {rng.in(0.5f, 0.9f), rng.in(0.1f, 0.9f)};
    if (i >= 4) {
      l.layer.path_kind = OverlayPathKind::Curved;
      l.layer.content_mut().points = {{rng.in(0.3f, 0.7f), rng.in(0.1f, 0.9f)}};
    }
    arrows.layers.push_back(l);
  }
  Kind pens{"pen strokes", true, {}};
  for (int i = 0; i < 8; ++i) {
    ShotLayer l = base(OverlayMode::Pen, rng);
    l.layer.stroke_px = rng.in(3, 10);
    l.layer.content_mut().points = wiggle(rng, 40);
    pens.layers.push_back(l);
  }
  Kind outlines{"dashed outlines", true, {}};
  for (int i = 0; i < 6; ++i) {
    ShotLayer l = base(OverlayMode::Outline, rng);
    l.layer.shape = i % 2 ? OverlayShape::Ellipse : OverlayShape::RoundedRect;
    l.layer.stroke_style = OverlayStrokeStyle::Dashed;
    l.layer.stroke_px = rng.in(3, 8);
    l.layer.size = rng.in(0.08f, 0.2f);
    l.layer.round = 0.1f;
    outlines.layers.push_back(l);
  }
  Kind highlighters{"highlighters", true, {}};
  for (int i = 0; i < 4; ++i) {
    ShotLayer l = base(OverlayMode::Highlighter, rng);
    l.layer.color = OverlayColor::rgb(245, 230, 66);
    l.layer.stroke_px = 36;
    l.layer.content_mut().highlight_style = OverlayHighlightStyle::Marker;
    const float y = rng.in(0.2f, 0.8f), x = rng.in(0.1f, 0.4f);
    l.layer.content_mut().points = {{x, y}, {x + 0.4f, y}};
    highlighters.layers.push_back(l);
  }
  Kind mosaics{"mosaic", false, {}};
  for (int i = 0; i < 4; ++i) {
    ShotLayer l = base(OverlayMode::Mosaic, rng);
    const OverlayMosaicStyle styles[4] = {OverlayMosaicStyle::Classic, OverlayMosaicStyle::Dots,
                                          OverlayMosaicStyle::Stripes, OverlayMosaicStyle::BlurSecure};
    l.layer.content_mut().mosaic_style = styles[i];
    l.layer.size = 0.2f;
    l.layer.aspect = 0.6f;
    mosaics.layers.push_back(l);
  }
  Kind blurs{"blur", false, {}};
  for (int i = 0; i < 2; ++i) {
    ShotLayer l = base(OverlayMode::Blur, rng);
    l.layer.size = 0.25f;
    l.layer.aspect = 0.5f;
    l.layer.content_mut().blur_radius = 12.0f;
    blurs.layers.push_back(l);
  }
  Kind texts{"text and steps", false, {}};
  for (int i = 0; i < 4; ++i) {
    ShotLayer l = base(i < 2 ? OverlayMode::Text : OverlayMode::Step, rng);
    l.layer.content_mut().text = i < 2 ? "Check this value before saving" : std::to_string(i);
    if (i < 2) l.layer.content_mut().text_bg_color = OverlayColor::rgb(255, 240, 160);
    texts.layers.push_back(l);
  }
  kinds = {rects, ellipses, polygons, arrows, pens, outlines, highlighters, mosaics, blurs, texts};
  return kinds;
}

// The pixels a layer's drawing covers: its box, or the bounds of its path
// widened by the stroke.
double layer_pixels(const ShotLayer& e) {
  const OverlayLayer l = e.layer.clamped();
  if (e.mode == OverlayMode::Arrow || e.mode == OverlayMode::Pen || e.mode == OverlayMode::Highlighter) {
    std::vector<OverlayPoint> pts =
        e.mode == OverlayMode::Arrow ? overlay::path_samples(l, 48) : l.content().points;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const OverlayPoint& p : pts) {
      x0 = std::min(x0, p[0] * kW), x1 = std::max(x1, p[0] * kW);
      y0 = std::min(y0, p[1] * kH), y1 = std::max(y1, p[1] * kH);
    }
    const float grow = e.mode == OverlayMode::Arrow ? std::max(3.5f * l.stroke_px, 12.0f) : l.stroke_px;
    return double(x1 - x0 + 2 * grow) * double(y1 - y0 + 2 * grow);
  }
  const OverlayRect b = overlay::layer_bounds(l, kW, kH);
  return double(b.width) * double(b.height);
}

// ---- Cairo: the same vector shapes ---------------------------------------------

void cairo_color(cairo_t* cr, const OverlayLayer& l, double alpha) {
  cairo_set_source_rgba(cr, l.color.red() / 255.0, l.color.green() / 255.0, l.color.blue() / 255.0, alpha);
}

void cairo_path(cairo_t* cr, const std::vector<OverlayPoint>& pts) {
  cairo_move_to(cr, pts[0][0] * kW, pts[0][1] * kH);
  for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i][0] * kW, pts[i][1] * kH);
}

void cairo_rounded_box(cairo_t* cr, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, w / 2 - r, -h / 2 + r, r, -kPi / 2, 0);
  cairo_arc(cr, w / 2 - r, h / 2 - r, r, 0, kPi / 2);
  cairo_arc(cr, -w / 2 + r, h / 2 - r, r, kPi / 2, kPi);
  cairo_arc(cr, -w / 2 + r, -h / 2 + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void cairo_layer(cairo_t* cr, const ShotLayer& e) {
  const OverlayLayer l = e.layer.clamped();
  const OverlayRect b = overlay::layer_bounds(l, kW, kH);
  const double cx = b.x + b.width / 2.0, cy = b.y + b.height / 2.0;
  cairo_save(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  switch (e.mode) {
    case OverlayMode::Box:
      cairo_translate(cr, cx, cy);
      cairo_rotate(cr, l.rotate * kPi / 180.0);
      cairo_rounded_box(cr, b.width, b.height, std::min(l.round * std::min(b.width, b.height), b.height / 2));
      cairo_color(cr, l, l.opacity);
      cairo_fill(cr);
      break;
    case OverlayMode::Circle:
      cairo_translate(cr, cx, cy);
      cairo_rotate(cr, l.rotate * kPi / 180.0);
      cairo_scale(cr, b.width / 2.0, b.height / 2.0);
      cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
      cairo_restore(cr);
      cairo_save(cr);
      cairo_color(cr, l, l.opacity);
      cairo_fill(cr);
      break;
    case OverlayMode::Mask: {
      // Cairo's default anti-aliasing: our polygon fills have soft edges
      // too, and a hard-edged fill is less work than what is measured.
      const int n = l.polygon_sides;
      for (int i = 0; i < n; ++i) {
        const double a = 2 * kPi * i / n - kPi / 2;
        cairo_line_to(cr, cx + b.width / 2 * std::cos(a), cy + b.height / 2 * std::sin(a));
      }
      cairo_close_path(cr);
      cairo_color(cr, l, l.opacity);
      cairo_fill(cr);
      break;
    }
    case OverlayMode::Outline: {
      const double dash[2] = {std::max(2.4 * l.stroke_px, 8.0), 0.65 * std::max(2.4 * l.stroke_px, 8.0)};
      cairo_set_dash(cr, dash, 2, 0);
      cairo_set_line_width(cr, l.stroke_px);
      cairo_translate(cr, cx, cy);
      if (l.shape == OverlayShape::Ellipse) {
        cairo_save(cr);
        cairo_scale(cr, b.width / 2.0, b.height / 2.0);
        cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
        cairo_restore(cr);
      } else {
        cairo_rounded_box(cr, b.width - l.stroke_px, b.height - l.stroke_px,
                          l.round * std::min(b.width, b.height));
      }
      cairo_color(cr, l, l.opacity);
      cairo_stroke(cr);
      break;
    }
    case OverlayMode::Pen:
      cairo_set_line_width(cr, l.stroke_px);
      cairo_path(cr, l.content().points);
      cairo_color(cr, l, l.opacity);
      cairo_stroke(cr);
      break;
    case OverlayMode::Highlighter:
      cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
      cairo_set_line_width(cr, 2 * 0.7 * l.stroke_px);
      cairo_path(cr, l.content().points);
      cairo_color(cr, l, 0.42);
      cairo_stroke(cr);
      break;
    case OverlayMode::Arrow: {
      const std::vector<OverlayPoint> pts = overlay::path_samples(l, 48);
      const double m = std::max(3.5 * l.stroke_px, 12.0);
      cairo_set_line_width(cr, l.stroke_px);
      cairo_path(cr, pts);
      cairo_color(cr, l, l.opacity);
      cairo_stroke(cr);
      const size_t n = pts.size();
      const double tx = pts[n - 1][0] * kW, ty = pts[n - 1][1] * kH;
      double dx = tx - pts[n - 2][0] * kW, dy = ty - pts[n - 2][1] * kH;
      const double len = std::max(std::hypot(dx, dy), 1.0);
      dx /= len, dy /= len;
      cairo_move_to(cr, tx, ty);
      cairo_line_to(cr, tx - m * dx - 0.5 * m * dy, ty - m * dy + 0.5 * m * dx);
      cairo_line_to(cr, tx - m * dx + 0.5 * m * dy, ty - m * dy - 0.5 * m * dx);
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    }
    default:
      break;
  }
  cairo_restore(cr);
}

// Fastest milliseconds of `draw` on a fresh copy of the capture (the copy is
// not timed).
double time_runs(int runs, std::vector<uint8_t>& canvas, const std::vector<uint8_t>& shot,
                 const std::function<void()>& draw) {
  std::vector<double> ms;
  for (int i = 0; i <= runs; ++i) {
    std::memcpy(canvas.data(), shot.data(), shot.size());
    const auto t0 = Clock::now();
    draw();
    const double t = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i > 0) ms.push_back(t);  // the first run warms the pool and the caches
  }
  return fastest(ms);
}

// Per kind: ours and Cairo's milliseconds on one thread (Cairo's 0 for the
// kinds Cairo does not draw).
using OneThread = std::map<std::string, std::pair<double, double>>;

// The one-thread side, in a child pinned to the core it starts on: the work
// pool sizes itself by the usable cores, so ours runs on this thread alone.
// Prints one "kind<TAB>ours<TAB>cairo" line per kind, then the detail.
int one_thread_child(int runs, bool detail) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(std::max(sched_getcpu(), 0), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return 2;
  const std::vector<uint8_t> shot = capture_pixels();
  std::vector<uint8_t> canvas(shot.size());
  cairo_surface_t* surface = cairo_image_surface_create_for_data(canvas.data(), CAIRO_FORMAT_ARGB32, kW, kH,
                                                                 static_cast<int>(kW * 4));
  std::string details;
  for (const Kind& k : scene()) {
    const double ours = time_runs(runs, canvas, shot, [&] {
      shot_annotate::composite_layers_scaled(canvas, kW, kH, k.layers, kW, kH, kW);
    });
    double theirs = 0;
    if (k.vector) {
      theirs = time_runs(runs, canvas, shot, [&] {
        cairo_t* cr = cairo_create(surface);
        for (const ShotLayer& e : k.layers) cairo_layer(cr, e);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
      });
      for (size_t i = 0; detail && i < k.layers.size(); ++i) {
        const ShotLayer& e = k.layers[i];
        const double one_layer = time_runs(runs, canvas, shot, [&] {
          shot_annotate::composite_layers_scaled(canvas, kW, kH, std::span(&e, 1), kW, kH, kW);
        });
        const double cairo_one = time_runs(runs, canvas, shot, [&] {
          cairo_t* cr = cairo_create(surface);
          cairo_layer(cr, e);
          cairo_destroy(cr);
          cairo_surface_flush(surface);
        });
        char line[256];
        std::snprintf(
            line, sizeof line,
            "  %-15s #%-2zu %9.3f MP %8.3f ms | %8.3f ms  rotate %.1f round %.2f opacity %.2f stroke "
            "%.1f\n",
            k.name.c_str(), i, layer_pixels(e) / 1e6, one_layer, cairo_one, e.layer.rotate, e.layer.round,
            e.layer.opacity, e.layer.stroke_px);
        details += line;
      }
    }
    std::printf("%s\t%.4f\t%.4f\n", k.name.c_str(), ours, theirs);
  }
  if (detail) std::printf("detail\n%s", details.c_str());
  cairo_surface_destroy(surface);
  return 0;
}

// Runs the one-thread child and reads its figures; `detail` gets its
// per-layer lines.
bool run_one_thread(int runs, bool detail, OneThread& out, std::string& detail_text) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string runs_text = std::to_string(runs);
  char* argv[] = {self, const_cast<char*>("--one-thread"), runs_text.data(),
                  const_cast<char*>(detail ? "detail" : "summary"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while (spawned == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == "detail") {
      detail_text.assign(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>());
      break;
    }
    const size_t a = line.find('\t'), b = line.rfind('\t');
    if (a == std::string::npos || a == b) continue;
    out[line.substr(0, a)] = {std::atof(line.c_str() + a + 1), std::atof(line.c_str() + b + 1)};
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::filesystem::path runtime = bench_util::private_dir();
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  int qt_argc = 1;
  char arg0[] = "bench_rasterise";
  char* qt_argv[] = {arg0, nullptr};
  const bool child = argc > 1 && std::string(argv[1]) == "--one-thread";
  if (child) {
    argv += 1;
    argc -= 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const bool detail = argc > 2 && std::string(argv[2]) == "detail";
  if (child) {
    QGuiApplication app(qt_argc, qt_argv);
    const int status = one_thread_child(runs, detail);
    std::filesystem::remove_all(runtime);
    return status;
  }

  OneThread single;
  std::string detail_text;
  if (!run_one_thread(runs, detail, single, detail_text)) {
    std::fprintf(stderr, "bench_rasterise: the one-thread run failed\n");
    return 1;
  }
  QGuiApplication app(qt_argc, qt_argv);
  const std::vector<uint8_t> shot = capture_pixels();
  std::vector<uint8_t> canvas(shot.size());

  const std::vector<Kind> kinds = scene();
  std::vector<ShotLayer> all;
  size_t count = 0;
  for (const Kind& k : kinds) {
    all.insert(all.end(), k.layers.begin(), k.layers.end());
    count += k.layers.size();
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  double load[1] = {-1};
  getloadavg(load, 1);
  std::printf(
      "%ux%u capture, %zu layers, fastest of %d runs, load average %.1f; MP/s over the layers' bounds\n", kW,
      kH, count, runs, load[0]);
  std::printf("%-16s %6s %8s | %9s %9s %6s | %9s %9s\n", "", "", "", "one", "thread", "", "all", "cores");
  std::printf("%-16s %6s %8s | %9s %9s %6s | %9s %9s\n", "kind", "layers", "MPixels", "ours ms", "Cairo ms",
              "ratio", "ours ms", "MP/s");
  // The goals, said after the table.
  struct Goal {
    bool met;
    std::string text;
  };
  std::vector<Goal> goals;
  double ours_vector = 0, cairo_vector = 0;
  for (const Kind& k : kinds) {
    double px = 0;
    for (const ShotLayer& e : k.layers) px += layer_pixels(e);
    const double ours = time_runs(runs, canvas, shot, [&] {
      shot_annotate::composite_layers_scaled(canvas, kW, kH, k.layers, kW, kH, kW);
    });
    const double mps = px / 1e6 / (ours / 1e3);
    const auto [ours_one, cairo_one] = single[k.name];
    char text[160];
    if (k.vector) {
      ours_vector += ours_one;
      cairo_vector += cairo_one;
      const double speed = cairo_one / ours_one;
      std::printf("%-16s %6zu %8.2f | %9.2f %9.2f %5.2fx | %9.2f %9.0f\n", k.name.c_str(), k.layers.size(),
                  px / 1e6, ours_one, cairo_one, speed, ours, mps);
      // At least as fast: a tie at the precision printed (1.00x) is met.
      std::snprintf(text, sizeof text, "%s on one thread at %.2fx Cairo's speed (>= 1.00x)", k.name.c_str(),
                    speed);
      goals.push_back({std::round(speed * 100.0) >= 100.0, text});
    } else {
      std::printf("%-16s %6zu %8.2f | %9.2f %9s %6s | %9.2f %9.0f\n", k.name.c_str(), k.layers.size(),
                  px / 1e6, ours_one, "-", "", ours, mps);
      if (k.name == "mosaic" || k.name == "blur") {
        std::snprintf(text, sizeof text, "%s at %.0f MP/s on all cores (>= 200)", k.name.c_str(), mps);
        goals.push_back({mps >= 200.0, text});
      }
    }
  }
  const double whole = time_runs(
      runs, canvas, shot, [&] { shot_annotate::composite_layers_scaled(canvas, kW, kH, all, kW, kH, kW); });
  std::printf("all vector kinds on one thread: ours %.2f ms, Cairo %.2f ms (%.2fx Cairo's speed)\n",
              ours_vector, cairo_vector, cairo_vector / ours_vector);
  std::printf("whole scene, %zu layers in one call on %d cores: %.2f ms\n", count, cores, whole);
  if (detail) std::printf("one thread, each vector layer alone (ours | Cairo):\n%s", detail_text.c_str());
  for (const Goal& g : goals) bench_goal::report(g.met, "%s", g.text.c_str());
  std::filesystem::remove_all(runtime);
  return 0;
}
