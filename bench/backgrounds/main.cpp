// Times the background rasters of the beautifier: the mesh gradient at
// 3840x2160 on the threaded vector path against the scalar reference (which
// must give the same bytes), on every core and pinned to two, and a look whose
// background raster comes from the bake cache.
//
//   bench_backgrounds [runs]
//
// The two-core figures come from the same program started again pinned to
// cores 0 and 1 (`--cores 2`), so its work pool is sized as a two-core
// machine's.
//
// Goals: the 4K mesh under 25 ms on 8 cores and under 80 ms on 2, byte for
// byte the scalar path's; a bake cache hit under 1 ms.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/document/background_style.hpp"
#include "base/cores.hpp"
#include "bench/support/bench_util.hpp"
#include "bench/support/goals.hpp"
#include "render/look/bake_cache.hpp"
#include "render/look/mesh_gradient.hpp"

namespace {

namespace mg = orvel_render::mesh_gradient;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void pin_to_first_cores(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < n; ++i) CPU_SET(i, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

int usable_cores() { return static_cast<int>(orvel_base::usable_cores()); }

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  int cores = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cores") == 0 && i + 1 < argc) {
      cores = std::atoi(argv[++i]);
    } else {
      runs = std::max(3, std::atoi(argv[i]));
    }
  }
  if (cores > 0) pin_to_first_cores(cores);
  const bool child = cores > 0;
  const int used = usable_cores();

  constexpr uint32_t W = 3840;
  constexpr uint32_t H = 2160;
  const mg::MeshPreset& preset = mg::preset(12);  // seven blobs: the dearest preset
  const std::vector<mg::MeshBlob> blobs = mg::preset_blobs(preset);
  const mg::Rgb base = mg::parse_hex_rgb(preset.base);

  std::vector<double> fast_ms;
  std::optional<mg::RgbaImage> fast;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    fast = mg::render_mesh(base, blobs, W, H, mg::MeshPath::Fast);
    fast_ms.push_back(ms_since(t0));
  }
  const double fast_median = median(fast_ms);
  const double goal = used >= 8 ? 25.0 : 80.0;
  bench_goal::report(fast_median < goal,
                     "mesh 3840x2160, %d cores, threaded vector path: median %.2f ms (< %.0f)", used,
                     fast_median, goal);

  if (!child) {
    const auto t0 = Clock::now();
    const auto scalar = mg::render_mesh(base, blobs, W, H, mg::MeshPath::Scalar);
    const double scalar_ms = ms_since(t0);
    const bool same = scalar && fast && *scalar == *fast;
    std::printf("mesh 3840x2160, scalar reference on one core: %.1f ms\n", scalar_ms);
    bench_goal::report(same, "vector path's bytes identical to the scalar reference's");

    // A look baked once, then found in the cache at the same size.
    orvel_app::BackgroundStyle bg;
    mg::apply_preset(bg, 12);
    orvel_render::look::bake_cached(bg, W, H);
    std::vector<double> hit_ms;
    for (int r = 0; r < runs * 10; ++r) {
      const auto t1 = Clock::now();
      const auto raster = orvel_render::look::bake_cached(bg, W, H);
      hit_ms.push_back(ms_since(t1));
      if (!raster) {
        std::fprintf(stderr, "no bake\n");
        return 2;
      }
    }
    const double hit = median(hit_ms);
    bench_goal::report(hit < 1.0, "bake cache hit at 3840x2160: median %.4f ms (< 1)", hit);

    std::fflush(stdout);
    if (used > 2) {
      // The same program pinned to two cores, for the small-machine goal.
      if (!bench_util::run({"/proc/self/exe", "--cores", "2", std::to_string(runs)})) return 2;
    }
  }
  return 0;
}
