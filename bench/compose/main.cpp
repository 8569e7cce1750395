// Times the compositor on a styled screenshot: a 1920x1080
// capture on a gradient background with a soft shadow, rounded corners, a 3D
// tilt and a cursor, then the same look for a 3840x2160 capture. In the same
// run ImageMagick's `convert` builds a comparable look of the same pictures
// (gradient canvas, the capture scaled into a rounded mask, a blurred shadow,
// composited), read and written as raw pixels so no codec counts on its side.
//
//   bench_compose [runs] [frame.png]
//
// With a second argument the composed 1080p frame is written there as PNG,
// to look at.
//
// Goals: 4K at most 4.5x the 1080p time (linear in pixels), and at least 5x
// faster than ImageMagick.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/screenshot/image_io.hpp"
#include "bench/support/bench_util.hpp"
#include "bench/support/goals.hpp"
#include "render/layout.hpp"
#include "render/main_pass.hpp"
#include "render/scene.hpp"

namespace {

namespace fs = std::filesystem;
namespace layout = orvel_render::layout;
namespace sc = orvel_app::scene;
namespace scene = orvel_render::scene;
using Clock = std::chrono::steady_clock;
using namespace orvel_render;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wall-clock timings of the threaded pass: the median, and the best run,
// which other programs on the machine disturb least.
struct Timing {
  double median = 0;
  double best = 0;
};

// A window-like capture: title bar, sidebar, panels and text-like stripes.
std::vector<uint8_t> capture_pixels(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  const uint32_t bar = h / 24, side = w / 6;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      uint8_t v = 250;
      if (y < bar) {
        v = 225;
      } else if (x < side) {
        v = 238;
      } else if ((y / 14) % 3 != 2 && (x / 7) % 9 != 8 && (y % 14) > 4 && (y % 14) < 11) {
        v = 60;  // a line of "text"
      }
      p[0] = static_cast<uint8_t>(v - (x * 20 / w));
      p[1] = v;
      p[2] = static_cast<uint8_t>(v - (y * 20 / h));
      p[3] = 255;
    }
  }
  return px;
}

struct Look {
  Uniforms u;
  layout::RectF card;  // where the card sits, for ImageMagick
};

// The styled look for an output the size of the capture, through the scene
// evaluation as the beautifier builds it: a gradient fill, shadow, padding,
// rounded corners, a held 3D pose and the cursor.
Look styled(uint32_t w, uint32_t h) {
  sc::EditDecision d;
  d.background.fill = orvel_app::BackgroundFill::Gradient;
  d.background.color = "#F28C59";
  d.background.color2 = "#5940BF";
  d.background.shadow = 0.5f;
  d.background.padding = 0.08f;
  d.background.radius = 14;
  sc::Transform3dSegment tilt;
  tilt.start_ms = 0;
  tilt.end_ms = 10'000;
  tilt.from = tilt.to = sc::Pose3d{0.28f, 0.08f, 0.45f, 0, 0, 1};
  d.transform3d_segments.push_back(tilt);
  const scene::CursorSample cursor[] = {{0, 0.55f, 0.45f}};

  scene::SceneRequest req;
  req.decision = &d;
  req.source_width = w;
  req.source_height = h;
  req.out_width = w;
  req.out_height = h;
  req.t_ms = 5'000;  // the pose is fully in
  req.cursor_samples = cursor;
  Look look;
  look.u = scene::evaluate(req);
  look.card = {look.u.video_rect.x, look.u.video_rect.y, look.u.video_rect.z, look.u.video_rect.w};
  return look;
}

// CPU time of the calling thread, ms: unlike the wall clock it does not
// grow when other programs share the cores.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The single-threaded reference path, CPU ms per frame.
double cpu_serial(uint32_t w, uint32_t h, int runs) {
  const std::vector<uint8_t> screen = capture_pixels(w, h);
  const Look look = styled(w, h);
  Textures t;
  t.video = {screen.data(), w, h, size_t{w} * 4};
  std::vector<uint8_t> out(size_t{w} * h * 4, 0);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double t0 = thread_cpu_ms();
    fs_main_frame_serial(look.u, t, {out.data(), w, h, size_t{w} * 4});
    times.push_back(thread_cpu_ms() - t0);
  }
  return median(times);
}

Timing time_ours(uint32_t w, uint32_t h, int runs, std::vector<uint8_t>& out) {
  const std::vector<uint8_t> screen = capture_pixels(w, h);
  const Look look = styled(w, h);
  Textures t;
  t.video = {screen.data(), w, h, size_t{w} * 4};
  out.assign(size_t{w} * h * 4, 0);
  const Target target{out.data(), w, h, size_t{w} * 4};
  fs_main_frame(look.u, t, target);  // warm the pool and caches
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    const Uniforms u = styled(w, h).u;  // the record is evaluated once per frame
    fs_main_frame(u, t, target);
    times.push_back(ms_since(t0));
  }
  return {median(times), *std::min_element(times.begin(), times.end())};
}

// ImageMagick's comparable look, median milliseconds; negative when convert
// fails.
double time_convert(const fs::path& dir, uint32_t w, uint32_t h, int runs) {
  const std::vector<uint8_t> screen = capture_pixels(w, h);
  const fs::path in = dir / "in.raw";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(screen.data()), std::streamsize(screen.size()));
  const Look look = styled(w, h);
  const uint32_t cw = uint32_t(look.card.w), ch = uint32_t(look.card.h);
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string card = std::to_string(cw) + "x" + std::to_string(ch);
  const std::string round =
      "roundrectangle 0,0 " + std::to_string(cw - 1) + "," + std::to_string(ch - 1) + " 14,14";
  const std::vector<std::string> args = {"convert",     "-size",
                                         size,          "gradient:#F28C59-#5940BF",
                                         "(",           "-size",
                                         size,          "-depth",
                                         "8",           "bgra:" + in.string(),
                                         "-resize",     card + "!",
                                         "(",           "-size",
                                         card,          "xc:black",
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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int convert_runs = std::max(1, std::min(runs, 3));
  const fs::path dir = bench_util::private_dir();

  std::vector<uint8_t> out;
  const double cpu_hd = cpu_serial(1920, 1080, std::max(1, runs / 3));
  const double cpu_uhd = cpu_serial(3840, 2160, std::max(1, runs / 3));
  const Timing hd = time_ours(1920, 1080, runs, out);
  if (argc > 2) {
    namespace ss = orvel_app::screenshot;
    if (!ss::save_image(argv[2], out, 1920, 1080, ss::kFormatByExtension, 90))
      std::fprintf(stderr, "could not write %s\n", argv[2]);
  }
  const Timing uhd = time_ours(3840, 2160, runs, out);
  const double im_hd = time_convert(dir, 1920, 1080, convert_runs);
  const double im_uhd = time_convert(dir, 3840, 2160, convert_runs);
  fs::remove_all(dir);

  // Medians on both sides: convert's runs are timed by their median, so ours
  // are too (the best run is shown beside it).
  const double ratio = uhd.median / hd.median;
  double load[1] = {-1};
  getloadavg(load, 1);
  std::printf("load average %.1f; medians of %d runs (convert: %d)\n", load[0], runs, convert_runs);
  std::printf("compose 1920x1080  %8.2f ms/frame (best %8.2f) | convert %8.1f ms | %6.1fx faster\n",
              hd.median, hd.best, im_hd, im_hd / hd.median);
  std::printf("compose 3840x2160  %8.2f ms/frame (best %8.2f) | convert %8.1f ms | %6.1fx faster\n",
              uhd.median, uhd.best, im_uhd, im_uhd / uhd.median);
  std::printf("one thread, CPU    %8.2f ms (1080p) %8.2f ms (4K), ratio %.2f\n", cpu_hd, cpu_uhd,
              cpu_uhd / cpu_hd);
  bench_goal::report(ratio <= 4.5, "4K / 1080p compose time %.2f (<= 4.5)", ratio);
  if (im_hd > 0 && im_uhd > 0) {
    bench_goal::report(im_hd / hd.median >= 5, "1080p compose %.1fx faster than convert (>= 5x)",
                       im_hd / hd.median);
    bench_goal::report(im_uhd / uhd.median >= 5, "4K compose %.1fx faster than convert (>= 5x)",
                       im_uhd / uhd.median);
  } else {
    bench_goal::unmeasured("compose at least 5x faster than convert (convert failed)");
  }
  return 0;
}
