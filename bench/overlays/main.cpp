// Times the compositor's per-frame pieces around the main pass at 1920x1080:
//   - the scene evaluation of a recording-like edit model (cursor, clicks,
//     zoom, a 3D segment, eight timed annotations) into one record;
//   - the main pass without overlays and with eight overlays on the card
//     (arrows, outlines, a spotlight, mosaic, blur, highlighter);
//   - the overlay step alone over the card's pixels, with its per-slot reach
//     (`OverlayStep`) and as the plain per-pixel reference (`apply_overlays`);
//   - the transition pass (crossfade and the blur fade).
//
//   bench_overlays [runs]
//
// Goals: evaluating a frame stays under 0.1 ms; eight overlays cost the main
// pass at most 50 % more than none; the reach test makes the overlay step at
// least 2x faster than the reference; a crossfade frame stays under the main
// pass's time.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/document/overlay_layer.hpp"
#include "base/work_pool.hpp"
#include "bench/support/goals.hpp"
#include "render/main_pass.hpp"
#include "render/mix_pass.hpp"
#include "render/overlays.hpp"
#include "render/scene.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvel_render;
namespace as = orvel_app::scene;

constexpr uint32_t kW = 1920;
constexpr uint32_t kH = 1080;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    v.push_back(ms_since(t0));
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<uint8_t> capture(uint32_t w, uint32_t h, uint8_t tint) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const bool text = (y % 14) > 4 && (y % 14) < 11 && (x / 7) % 9 != 8;
      p[0] = text ? 60 : 250;
      p[1] = text ? 60 : static_cast<uint8_t>(250 - tint);
      p[2] = text ? 70 : static_cast<uint8_t>(240 - x * 40 / w);
      p[3] = 255;
    }
  return px;
}

as::TimedOverlay item(uint64_t id, orvel_app::OverlayMode mode, float cx, float cy) {
  as::TimedOverlay o;
  o.id = id;
  o.mode = mode;
  o.layer = orvel_app::OverlayLayer::for_mode(mode);
  o.layer.enabled = true;
  o.layer.center = {cx, cy};
  o.layer.size = 0.18f;
  o.layer.aspect = 0.5f;
  o.end_ms = 60000;
  o.z_order = static_cast<int32_t>(id);
  return o;
}

as::EditDecision recording_look() {
  using orvel_app::OverlayMode;
  as::EditDecision d;
  d.background.fill = orvel_app::BackgroundFill::Gradient;
  d.background.padding = 0.06f;
  d.background.shadow = 0.5f;
  d.background.radius = 14.0f;
  d.zoom_segments.push_back({0.4, 0.4, 1000, 9000, 1.6, 600, 600, true, true});
  as::Transform3dSegment tilt;
  tilt.start_ms = 0;
  tilt.end_ms = 4000;
  tilt.to.yaw = 0.2f;
  tilt.to.perspective = 0.3f;
  d.transform3d_segments.push_back(tilt);
  as::TimedOverlay arrow = item(1, OverlayMode::Arrow, 0.5f, 0.5f);
  arrow.layer.content_mut().from = {0.1f, 0.8f};
  arrow.layer.content_mut().to = {0.45f, 0.45f};
  arrow.layer.arrow_head = orvel_app::OverlayArrowHead::Filled;
  d.overlays.push_back(arrow);
  d.overlays.push_back(item(2, OverlayMode::Outline, 0.7f, 0.3f));
  d.overlays.back().layer.stroke_style = orvel_app::OverlayStrokeStyle::Dashed;
  d.overlays.push_back(item(3, OverlayMode::Highlight, 0.3f, 0.3f));
  d.overlays.push_back(item(4, OverlayMode::Mosaic, 0.2f, 0.7f));
  d.overlays.push_back(item(5, OverlayMode::Blur, 0.8f, 0.7f));
  d.overlays.push_back(item(6, OverlayMode::Highlighter, 0.5f, 0.15f));
  d.overlays.push_back(item(7, OverlayMode::Box, 0.6f, 0.85f));
  as::TimedOverlay taper = item(8, OverlayMode::Arrow, 0.5f, 0.5f);
  taper.layer.arrow_head = orvel_app::OverlayArrowHead::Taper;
  taper.layer.stroke_px = 10.0f;
  d.overlays.push_back(taper);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  const std::vector<uint8_t> screen = capture(kW, kH, 0);
  const std::vector<uint8_t> other = capture(kW, kH, 90);
  std::vector<uint8_t> out(size_t{kW} * kH * 4);
  const Target target{out.data(), kW, kH, size_t{kW} * 4};
  Textures tex;
  tex.video = {screen.data(), kW, kH, size_t{kW} * 4};

  // Scene evaluation, moving through the recording.
  const as::EditDecision d = recording_look();
  std::vector<scene::CursorSample> samples;
  std::vector<scene::ClickSample> clicks;
  for (uint64_t t = 0; t < 60000; t += 16) samples.push_back({t, (t % 5000) / 5000.0f, 0.5f});
  for (uint64_t t = 0; t < 60000; t += 700) clicks.push_back({t, 0.3f, 0.3f});
  scene::SceneRequest req;
  req.decision = &d;
  req.source_width = kW;
  req.source_height = kH;
  req.out_width = kW;
  req.out_height = kH;
  req.cursor_samples = samples;
  req.clicks = clicks;
  constexpr int kFrames = 2000;
  Uniforms u;
  const double eval_ms = median_ms(runs,
                                   [&] {
                                     for (int i = 0; i < kFrames; ++i) {
                                       req.t_ms = 2000 + static_cast<uint64_t>(i) * 16;
                                       u = scene::evaluate(req);
                                     }
                                   }) /
                         kFrames;

  // The main pass with and without the overlays of that record.
  req.t_ms = 2500;
  const Uniforms with = scene::evaluate(req);
  Uniforms without = with;
  without.overlay_count = 0;
  fs_main_frame(with, tex, target);  // start the pool's threads
  const double pass_none = median_ms(runs, [&] { fs_main_frame(without, tex, target); });
  const double pass_eight = median_ms(runs, [&] { fs_main_frame(with, tex, target); });

  // The overlay step alone over every pixel of the card, threaded like the pass.
  auto& pool = orvel_base::WorkPool::shared();
  const auto sampler = [](Vec2 p) { return Rgba{p.x * 0.0001f, p.y * 0.0001f, 0.5f, 1.0f}; };
  const OverlayStep step(with);
  const int x0 = static_cast<int>(with.video_rect.x);
  const int y0 = static_cast<int>(with.video_rect.y);
  const int cw = static_cast<int>(with.video_rect.z);
  const int ch = static_cast<int>(with.video_rect.w);
  float sink = 0.0f;
  auto run_step = [&](bool reference) {
    pool.parallel_for(static_cast<size_t>(ch), 8, [&](size_t b, size_t e) {
      float local = 0.0f;
      for (size_t y = b; y < e; ++y)
        for (int x = 0; x < cw; ++x) {
          const Vec2 p{x0 + x + 0.5f, y0 + static_cast<float>(y) + 0.5f};
          const Rgba c = reference ? apply_overlays(with, {0.5f, 0.5f, 0.5f, 1}, p, VideoSampler::of(sampler))
                                   : step.apply({0.5f, 0.5f, 0.5f, 1}, p, VideoSampler::of(sampler));
          local += c.r;
        }
      (void)local;
    });
  };
  const double step_fast = median_ms(runs, [&] { run_step(false); });
  const double step_ref = median_ms(runs, [&] { run_step(true); });
  sink += out[0];

  // Transitions.
  const ImageView a{screen.data(), kW, kH, size_t{kW} * 4};
  const ImageView b{other.data(), kW, kH, size_t{kW} * 4};
  const MixUniforms cross{0, 0.4f, {float(kW), float(kH)}};
  const MixUniforms blur{12, 0.4f, {float(kW), float(kH)}};
  const double mix_cross = median_ms(runs, [&] { fs_mix_frame(cross, a, b, target); });
  const double mix_blur = median_ms(runs, [&] { fs_mix_frame(blur, a, b, target); });

  const double overlay_cost = pass_eight / pass_none - 1.0;
  std::printf("scene::evaluate              %8.4f ms/frame (8 overlays, zoom, tilt, cursor, clicks)\n",
              eval_ms);
  std::printf("main pass 1080p, no overlays %8.2f ms\n", pass_none);
  std::printf("main pass 1080p, 8 overlays  %8.2f ms (+%.0f %%)\n", pass_eight, overlay_cost * 100.0);
  std::printf("overlay step on the card     %8.2f ms | reference %8.2f ms | %5.1fx\n", step_fast, step_ref,
              step_ref / step_fast);
  std::printf("mix 1080p crossfade          %8.2f ms | fadeblur %8.2f ms\n", mix_cross, mix_blur);
  bench_goal::report(eval_ms < 0.1, "scene evaluation %.4f ms a frame (< 0.1)", eval_ms);
  bench_goal::report(overlay_cost <= 0.5, "eight overlays add %.0f %% to the main pass (<= 50 %%)",
                     overlay_cost * 100.0);
  bench_goal::report(step_ref / step_fast >= 2.0, "overlay step %.1fx faster than the reference (>= 2x)",
                     step_ref / step_fast);
  bench_goal::report(mix_cross < pass_none, "crossfade frame %.2f ms under the main pass's %.2f ms",
                     mix_cross, pass_none);
  return sink < -1.0f ? 2 : 0;
}
