// Times the still export of a styled screenshot and its PNG file:
//   - one pass: a 1920x1080 capture on a gradient with padding, rounded
//     corners and a shadow, at 2200x1400, and the same at 4K (4400x2800);
//   - bands: a 1600x19000 scrolling capture on a 1600x20000 output, drawn in
//     bands of 8192 rows with the capture cut per band, against the same
//     picture drawn in one pass straight through the compositor;
//   - PNG: the 2200x1400 still written by the engine's PNG writer, once
//     opaque and once with a transparent background (premultiplied pixels
//     turned back to straight alpha first).
//
//   bench_still_export [runs]
//
// Goal: banding costs at most 25% more than drawing the same tall picture in
// one pass straight through the compositor (what it adds is copying the
// screen rows each band shows); the 4K still costs at most 4.5x the
// 2200x1400 one (linear in pixels).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "bench/support/bench_util.hpp"
#include "bench/support/goals.hpp"
#include "render/main_pass.hpp"
#include "render/still_export.hpp"

namespace {

namespace fs = std::filesystem;
namespace ex = orvel_render::export_;
using Clock = std::chrono::steady_clock;

double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A window-like capture: title bar, sidebar and text-like stripes.
std::vector<uint8_t> capture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      uint8_t v = 246;
      if (y < 52) {
        v = 222;
      } else if (x < w / 7) {
        v = 236;
      } else if ((y / 18) % 3 != 2 && (x / 7) % 9 < 6 && x > w / 6 && x < w - w / 10) {
        v = static_cast<uint8_t>(40 + (x * y) % 60);
      }
      p[0] = v;
      p[1] = v;
      p[2] = static_cast<uint8_t>(y < 52 ? 230 : v);
      p[3] = 255;
    }
  }
  return px;
}

ex::StillRequest styled(uint32_t out_w, uint32_t out_h, uint32_t sw, uint32_t sh, float pad) {
  ex::StillRequest r;
  r.screen = capture(sw, sh);
  r.screen_width = sw;
  r.screen_height = sh;
  r.out_width = out_w;
  r.out_height = out_h;
  orvel_render::Uniforms& u = r.uniforms;
  u.out_size = {static_cast<float>(out_w), static_cast<float>(out_h)};
  u.bg_fill = 1;
  u.bg0 = {1.0f, 0.54f, 0.24f, 1};
  u.bg1 = {0.36f, 0.16f, 0.53f, 1};
  u.video_rect = {pad, pad, out_w - 2 * pad, out_h - 2 * pad};
  u.crop_uv = {0, 0, 1, 1};
  u.extra = {14, 0.6f, 0, 0};
  u.has_video = 1;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  const ex::StillRequest hd = styled(2200, 1400, 1920, 1080, 140);
  const ex::StillRequest uhd = styled(4400, 2800, 3840, 2160, 280);
  const ex::StillRequest tall = styled(1600, 20000, 1600, 19000, 120);

  std::vector<uint8_t> kept;
  auto render = [&](const ex::StillRequest& r) {
    auto px = ex::try_still_pixels(r);
    if (!px) {
      std::fprintf(stderr, "still export failed: %s\n", px.error().c_str());
      std::exit(1);
    }
    kept = std::move(*px);
  };
  const double hd_ms = median_ms(runs, [&] { render(hd); });
  const std::vector<uint8_t> hd_pixels = kept;
  const double uhd_ms = median_ms(runs, [&] { render(uhd); });
  // The same tall picture in one pass straight through the compositor,
  // which on the CPU has no texture limit: what banding is measured against.
  // The two alternate, so that a change in the machine's load hits both.
  auto direct = [&] {
    orvel_render::Textures t;
    t.video = {tall.screen.data(), tall.screen_width, tall.screen_height, size_t{tall.screen_width} * 4};
    // A fresh zeroed buffer, as the export returns one.
    kept = std::vector<uint8_t>(size_t{tall.out_width} * tall.out_height * 4, 0);
    orvel_render::fs_main_frame(tall.uniforms, t,
                                {kept.data(), tall.out_width, tall.out_height, size_t{tall.out_width} * 4});
  };
  std::vector<double> tall_runs, direct_runs;
  for (int i = 0; i < std::max(1, runs / 2); ++i) {
    tall_runs.push_back(median_ms(1, [&] { render(tall); }));
    direct_runs.push_back(median_ms(1, direct));
  }
  std::sort(tall_runs.begin(), tall_runs.end());
  std::sort(direct_runs.begin(), direct_runs.end());
  const double tall_ms = tall_runs[tall_runs.size() / 2];
  const double tall_direct_ms = direct_runs[direct_runs.size() / 2];
  kept.clear();
  kept.shrink_to_fit();

  // The same still with a transparent background: premultiplied pixels with
  // every alpha from 0 to 255 around the card's shadow.
  ex::StillRequest clear = hd;
  clear.uniforms.bg_fill = 0;
  clear.uniforms.bg0 = {0, 0, 0, 0};
  render(clear);
  std::vector<uint8_t> premultiplied = kept;
  for (size_t i = 0; i < premultiplied.size(); i += 4) {
    const unsigned a = premultiplied[i + 3];
    for (int c = 0; c < 3; ++c)
      premultiplied[i + c] = static_cast<uint8_t>((premultiplied[i + c] * a + 127) / 255);
  }

  const fs::path dir = bench_util::private_dir();
  auto write = [&](const std::vector<uint8_t>& px) {
    auto done = ex::write_png(dir / "still.png", px, 2200, 1400);
    if (!done) {
      std::fprintf(stderr, "png failed: %s\n", done.error().c_str());
      std::exit(1);
    }
  };
  const double png_opaque_ms = median_ms(runs, [&] { write(hd_pixels); });
  const auto opaque_size = fs::file_size(dir / "still.png");
  const double png_alpha_ms = median_ms(runs, [&] { write(premultiplied); });
  const auto alpha_size = fs::file_size(dir / "still.png");
  fs::remove_all(dir);

  const double hd_px = 2200.0 * 1400;
  const double tall_px = 1600.0 * 20000;
  const double per_mpx_one = hd_ms / hd_px * 1e6;
  const double per_mpx_tall = tall_ms / tall_px * 1e6;
  std::printf("still 2200x1400 (1080p capture)   %8.2f ms  (%.2f ms per megapixel)\n", hd_ms, per_mpx_one);
  std::printf("still 4400x2800 (4K capture)      %8.2f ms\n", uhd_ms);
  std::printf("still 1600x20000, 3 bands         %8.2f ms  (%.2f ms per megapixel)\n", tall_ms, per_mpx_tall);
  std::printf("  the same in one unlimited pass  %8.2f ms\n", tall_direct_ms);
  std::printf("PNG 2200x1400 opaque              %8.2f ms  (%ju bytes)\n", png_opaque_ms,
              static_cast<uintmax_t>(opaque_size));
  std::printf("PNG 2200x1400 premultiplied alpha %8.2f ms  (%ju bytes)\n", png_alpha_ms,
              static_cast<uintmax_t>(alpha_size));
  bench_goal::report(uhd_ms / hd_ms <= 4.5, "the 4K still %.2fx the 2200x1400 one (<= 4.5)", uhd_ms / hd_ms);
  bench_goal::report(tall_ms / tall_direct_ms <= 1.25, "bands cost %.2fx one unlimited pass (<= 1.25)",
                     tall_ms / tall_direct_ms);
  return 0;
}
