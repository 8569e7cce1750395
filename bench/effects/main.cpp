// Times the image effects on a 1920x1080 capture against ImageMagick's
// `convert -distort Perspective` with the same corner points on the same
// picture, in one run:
//   - a 3D look: the capture warped into a tilted quad on a canvas, then the
//     reflection below it and the depth of field over the whole canvas;
//   - a perspective image overlay: the capture laid over a shot, scaled and
//     turned so its corners land where ImageMagick's distort puts them.
//
//   bench_effects [runs]
//
// Goal: each at least 5x faster than ImageMagick's distort (its time with
// raw pixel input and output, so no codec is counted on its side).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "app/document/overlay_geometry.hpp"
#include "app/document/shot_3d.hpp"
#include "app/document/shot_image_overlay.hpp"
#include "bench/support/bench_util.hpp"
#include "bench/support/goals.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orvel_app;

constexpr uint32_t kW = 1920;
constexpr uint32_t kH = 1080;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A window-like capture: title bar, sidebar, panels and text-like stripes.
std::vector<uint8_t> capture_pixels() {
  std::vector<uint8_t> px(size_t{kW} * kH * 4);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* p = &px[(size_t{y} * kW + x) * 4];
      uint8_t v = 246;
      if (y < 52)
        v = 222;
      else if (x < 260)
        v = 236;
      else if ((y / 18) % 3 != 2 && (x / 7) % 9 < 6 && x > 300 && x < 1700)
        v = 40 + static_cast<uint8_t>((x * y) % 60);
      p[0] = v;
      p[1] = static_cast<uint8_t>(v - (x < 260 ? 6 : 0));
      p[2] = static_cast<uint8_t>(y < 52 ? 230 : v);
      p[3] = 255;
    }
  }
  return px;
}

std::vector<uint8_t> background() {
  std::vector<uint8_t> px(size_t{kW} * kH * 4);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* p = &px[(size_t{y} * kW + x) * 4];
      p[0] = static_cast<uint8_t>(120 + x * 100 / kW);
      p[1] = static_cast<uint8_t>(40 + y * 60 / kH);
      p[2] = 70;
      p[3] = 255;
    }
  }
  return px;
}

using bench_util::private_dir;
using bench_util::run;

// ImageMagick's perspective distort of the raw capture onto the same corners;
// median milliseconds, or a negative value when convert fails.
double time_convert(const fs::path& dir, const shot_3d::Quad& quad, int runs) {
  char points[512];
  std::snprintf(points, sizeof points, "0,0 %.2f,%.2f  %u,0 %.2f,%.2f  %u,%u %.2f,%.2f  0,%u %.2f,%.2f",
                quad[0].x, quad[0].y, kW, quad[1].x, quad[1].y, kW, kH, quad[2].x, quad[2].y, kH, quad[3].x,
                quad[3].y);
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  const std::vector<std::string> args = {
      "convert",        "-size",       size,
      "-depth",         "8",           "bgra:" + (dir / "in.raw").string(),
      "-virtual-pixel", "transparent", "-distort",
      "Perspective",    points,        "bgra:" + (dir / "out.raw").string()};
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    if (!run(args)) return -1;
    ms.push_back(ms_since(t0));
  }
  return median(ms);
}

double time_ours(int runs, const std::function<void()>& fn) {
  fn();  // warm the work pool and the caches
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    fn();
    ms.push_back(ms_since(t0));
  }
  return median(ms);
}

void report(const char* what, double ours, double theirs) {
  if (theirs < 0) {
    bench_goal::unmeasured("%s %.2f ms at least 5x faster than convert (convert failed)", what, ours);
    return;
  }
  const double speedup = theirs / ours;
  bench_goal::report(speedup >= 5.0,
                     "%s %.2f ms | convert -distort Perspective %.2f ms | %.1fx faster (>= 5x)", what, ours,
                     theirs, speedup);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const fs::path dir = private_dir();
  const std::vector<uint8_t> shot = capture_pixels();
  std::ofstream(dir / "in.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(shot.data()), shot.size());
  const std::vector<uint8_t> back = background();

  // 3D look: the hero preset's tilt as a quad, reflection and depth of field.
  Shot3d look = *Shot3d::from_preset(Shot3dPreset::Hero);
  look.aperture = 2.8f;
  look.bokeh = BokehShape::Hexagon;
  const shot_3d::Quad tilt = {{{260, 150}, {1700, 80}, {1640, 860}, {300, 800}}};
  std::vector<uint8_t> canvas;
  const double ours_3d = time_ours(runs, [&] {
    canvas = back;
    shot_3d::warp_into_quad(canvas, kW, kH, shot, kW, kH, tilt);
    shot_3d::apply_reflection(canvas, kW, kH, tilt, look.reflection);
    shot_3d::apply_dof(canvas, kW, kH, tilt, shot_3d::pose_angles(look), look);
  });

  // Overlay: the capture at 0.8, turned 8 degrees, centred on the shot.
  ShotImageOverlay o;
  o.image = std::make_shared<const std::vector<uint8_t>>(shot);
  o.width = kW;
  o.height = kH;
  o.scale = 0.8f;
  o.rotation = 8.0f;
  o.opacity = 0.85f;
  o.x = (kW - 0.8f * kW) / 2;
  o.y = (kH - 0.8f * kH) / 2;
  shot_3d::Quad placed;
  {
    const float a = o.rotation * std::numbers::pi_v<float> / 180.0f;
    const float cx = o.x + 0.4f * kW, cy = o.y + 0.4f * kH;
    const float corners[4][2] = {
        {o.x, o.y}, {o.x + 0.8f * kW, o.y}, {o.x + 0.8f * kW, o.y + 0.8f * kH}, {o.x, o.y + 0.8f * kH}};
    for (int k = 0; k < 4; ++k) {
      const float dx = corners[k][0] - cx, dy = corners[k][1] - cy;
      placed[k] = {cx + std::cos(a) * dx - std::sin(a) * dy, cy + std::sin(a) * dx + std::cos(a) * dy};
    }
  }
  const double ours_overlay = time_ours(runs, [&] {
    canvas = back;
    shot_image_overlay::composite_image_overlays(canvas, kW, kH, {&o, 1}, false, false, 1.0f);
  });

  const double theirs_3d = time_convert(dir, tilt, runs);
  const double theirs_overlay = time_convert(dir, placed, runs);
  std::printf("1920x1080, median of %d runs\n", runs);
  report("3D tilt + reflection + depth", ours_3d, theirs_3d);
  report("perspective image overlay", ours_overlay, theirs_overlay);
  fs::remove_all(dir);
  return 0;
}
