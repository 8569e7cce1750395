// Times flattening a screenshot: the spotlight burn-in of a 1920x1080 and a
// 3840x2160 capture with three spotlights - the first preview of a shot (a
// new cache: the blur and its memory are new), previews while the blur
// radius is dragged (every call blurs, into the memory of the last blur),
// and previews that the cache serves (a spotlight moved) - beside the box
// blur alone, and the text watermark tiled over the whole image and in one
// corner.
//
//   bench_burn_in [runs]
//
// Goals at 1080p: a cached preview within one 60 Hz frame (16 ms) and at
// least 3x faster than the first; a dragged radius costs at most one frame
// more than the blur itself; a tiled watermark within one frame.
#include <stdlib.h>

#include <QtGui/QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/raster/bitmap_ops.hpp"
#include "app/raster/burn_in.hpp"
#include "app/raster/text_watermark.hpp"
#include "bench/support/bench_util.hpp"
#include "bench/support/goals.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvel_app;
using namespace orvel_app::shot_annotate;

double median_ms(int runs, const std::function<void()>& fn) {
  std::vector<double> t;
  fn();  // warm-up: page faults, the thread pool, the font cache
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A window-like capture: panels, stripes of "text", a gradient.
std::vector<uint8_t> capture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const bool text = (y % 24) < 12 && (x / 7) % 5 != 0 && x > w / 5;
      p[0] = static_cast<uint8_t>(text ? 30 : 200 + (x * 55) / w);
      p[1] = static_cast<uint8_t>(text ? 30 : x < w / 5 ? 120 : 235);
      p[2] = static_cast<uint8_t>(text ? 30 : (y * 255) / h);
      p[3] = 255;
    }
  }
  return px;
}

std::vector<ShotLayer> spotlights(float shift) {
  std::vector<ShotLayer> out;
  const OverlayShape shapes[] = {OverlayShape::RoundedRect, OverlayShape::Ellipse, OverlayShape::Rectangle};
  for (int i = 0; i < 3; ++i) {
    ShotLayer s{OverlayMode::Highlight, OverlayLayer::for_mode(OverlayMode::Highlight), std::nullopt};
    s.layer.enabled = true;
    s.layer.shape = shapes[i];
    s.layer.center = {0.2f + 0.3f * static_cast<float>(i) + shift, 0.4f + 0.1f * static_cast<float>(i)};
    s.layer.size = 0.22f;
    s.layer.aspect = 0.6f;
    s.layer.round = 0.2f;
    s.layer.opacity = 0.5f;
    out.push_back(s);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::filesystem::path runtime = bench_util::private_dir();
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  int qt_argc = 1;
  char arg0[] = "bench_burn_in";
  char* qt_argv[] = {arg0, nullptr};
  QGuiApplication app(qt_argc, qt_argv);

  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1920, 1080}, {3840, 2160}}) {
    const SharedPixels src = std::make_shared<const std::vector<uint8_t>>(capture(w, h));
    const std::vector<ShotLayer> a = spotlights(0.0f), b = spotlights(0.02f);

    const double cold = median_ms(runs, [&] {
      SpotlightBlurCache fresh;
      volatile size_t sink = burn_in_scaled(src, w, h, a, fresh, w, h, w).size();
      (void)sink;
    });
    // The blur alone, the part of a cold burn-in the cache saves.
    const uint32_t radius = plan_spotlight(a, w, h, w, h, w)->blur_radius;
    std::vector<uint8_t> scratch = *src;
    const double blur = median_ms(runs, [&] {
      box_blur_rect(Target{scratch, w, h}, radius,
                    OverlayRect{0, 0, static_cast<float>(w), static_cast<float>(h)});
    });
    // A blur slider being dragged: every preview misses the cache and blurs
    // into the memory of the last blur.
    SpotlightBlurCache sliding;
    std::vector<ShotLayer> slid = a;
    float b_px = 4.0f;
    const double slider = median_ms(runs, [&] {
      b_px = b_px >= 20.0f ? 4.0f : b_px + 1.0f;
      for (ShotLayer& l : slid) l.layer.content_mut().blur_radius = b_px;
      volatile size_t sink = burn_in_scaled(src, w, h, slid, sliding, w, h, w).size();
      (void)sink;
    });
    SpotlightBlurCache cache;
    bool flip = false;
    const double warm = median_ms(runs, [&] {
      flip = !flip;  // the spotlight moves between previews
      volatile size_t sink = burn_in_scaled(src, w, h, flip ? a : b, cache, w, h, w).size();
      (void)sink;
    });

    std::vector<uint8_t> px = *src;
    ShotWatermark tile;
    tile.text = "Glimara watermark";
    const double tiled = median_ms(runs, [&] { burn_watermark(px, w, h, tile, DigitalMark::EmbedNow); });
    ShotWatermark corner = tile;
    corner.anchor = WatermarkAnchor::BottomRight;
    const double cornered = median_ms(runs, [&] { burn_watermark(px, w, h, corner, DigitalMark::EmbedNow); });

    std::printf(
        "%ux%u  spotlight: first preview %.2f ms, radius dragged %.2f ms (blur radius %u alone %.2f ms), "
        "cached %.2f ms (%.1fx faster than first)  watermark: tiled %.2f ms, corner %.2f ms\n",
        w, h, cold, slider, radius, blur, warm, cold / warm, tiled, cornered);
    if (w == 1920) {
      bench_goal::report(warm <= 16.0, "1080p cached spotlight preview %.2f ms (<= 16)", warm);
      bench_goal::report(cold / warm >= 3.0, "1080p cached preview %.1fx faster than the first (>= 3x)",
                         cold / warm);
      bench_goal::report(slider <= blur + 16.0, "1080p dragged radius %.2f ms (<= blur %.2f + 16)", slider,
                         blur);
      bench_goal::report(tiled <= 16.0, "1080p tiled watermark %.2f ms (<= 16)", tiled);
    }
  }
  std::filesystem::remove_all(runtime);
  return 0;
}
