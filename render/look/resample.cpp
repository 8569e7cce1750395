#include "render/look/resample.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <span>
#include <vector>

#include "app/document/shot_3d.hpp"
#include "base/work_pool.hpp"

namespace orvel_render::look {

namespace {

// The source taps of each output position along one axis.
struct Taps {
  std::vector<uint32_t> first;  // first source index per output
  std::vector<uint32_t> count;  // number of taps per output
  std::vector<float> weights;   // `max_taps` weights per output, normalised
  uint32_t max_taps = 0;
};

Taps make_taps(uint32_t src, uint32_t dst) {
  Taps t;
  const double scale = static_cast<double>(dst) / src;
  const double support = scale < 1.0 ? 1.0 / scale : 1.0;
  t.max_taps = static_cast<uint32_t>(std::ceil(support * 2.0)) + 2;
  t.first.resize(dst);
  t.count.resize(dst);
  t.weights.assign(size_t{dst} * t.max_taps, 0.0f);
  for (uint32_t i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) / scale - 0.5;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(centre - support)) + 1);
    const int64_t hi = std::min<int64_t>(src - 1, static_cast<int64_t>(std::ceil(centre + support)) - 1);
    double sum = 0.0;
    uint32_t n = 0;
    float* w = &t.weights[size_t{i} * t.max_taps];
    const int64_t first = std::min<int64_t>(lo, src - 1);
    for (int64_t k = first; k <= hi && n < t.max_taps; ++k, ++n) {
      const double v = std::max(0.0, 1.0 - std::fabs(k - centre) / support);
      w[n] = static_cast<float>(v);
      sum += v;
    }
    if (n == 0 || sum <= 0.0) {
      // Nearest source pixel when no tap has weight (a point between pixels).
      const int64_t nearest = std::clamp<int64_t>(std::llround(centre), 0, src - 1);
      t.first[i] = static_cast<uint32_t>(nearest);
      t.count[i] = 1;
      w[0] = 1.0f;
      continue;
    }
    for (uint32_t k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / sum);
    t.first[i] = static_cast<uint32_t>(first);
    t.count[i] = n;
  }
  return t;
}

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

std::optional<RgbaImage> resample_triangle(const RgbaImage& src, uint32_t width, uint32_t height) {
  if (src.width == 0 || src.height == 0 || src.pixels.size() < src.byte_count()) return std::nullopt;
  if (src.width == width && src.height == height) return src;
  auto out = make_raster(width, height);
  if (!out) return std::nullopt;
  try {
    const Taps hx = make_taps(src.width, width);
    const Taps vy = make_taps(src.height, height);
    // Horizontal pass into floats (source rows, output columns), then vertical.
    std::vector<float> mid(size_t{width} * src.height * 4);
    orvel_base::for_rows(0, src.height, uint64_t{width} * src.height, [&](int64_t y0, int64_t y1) {
      for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* row = src.pixels.data() + static_cast<size_t>(y) * src.width * 4;
        float* m = mid.data() + static_cast<size_t>(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
          const float* w = &hx.weights[size_t{x} * hx.max_taps];
          float acc[4] = {0, 0, 0, 0};
          for (uint32_t k = 0; k < hx.count[x]; ++k) {
            const uint8_t* p = row + size_t{hx.first[x] + k} * 4;
            for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
          }
          for (int c = 0; c < 4; ++c) m[size_t{x} * 4 + c] = acc[c];
        }
      }
    });
    uint8_t* dst = out->pixels.data();
    orvel_base::for_rows(0, height, uint64_t{width} * height, [&](int64_t y0, int64_t y1) {
      for (int64_t y = y0; y < y1; ++y) {
        const float* w = &vy.weights[static_cast<size_t>(y) * vy.max_taps];
        uint8_t* o = dst + static_cast<size_t>(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
          float acc[4] = {0, 0, 0, 0};
          for (uint32_t k = 0; k < vy.count[static_cast<size_t>(y)]; ++k) {
            const float* p = mid.data() + (size_t{vy.first[static_cast<size_t>(y)] + k} * width + x) * 4;
            for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
          }
          for (int c = 0; c < 4; ++c) o[size_t{x} * 4 + c] = to_byte(acc[c]);
        }
      }
    });
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return out;
}

std::optional<RgbaImage> crop(const RgbaImage& src, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (x >= src.width || y >= src.height) return std::nullopt;
  width = std::min(width, src.width - x);
  height = std::min(height, src.height - y);
  auto out = make_raster(width, height);
  if (!out) return std::nullopt;
  for (uint32_t r = 0; r < height; ++r) {
    std::copy_n(src.at(x, y + r), size_t{width} * 4, out->at(0, r));
  }
  return out;
}

RgbaImage gaussian_blur(RgbaImage image, float sigma) {
  if (!(sigma > 0.0f) || image.width == 0 || image.height == 0 || image.pixels.size() < image.byte_count()) {
    return image;
  }
  // Widths of three boxes whose sum has the Gaussian's variance (Kovesi).
  const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
  int wl = static_cast<int>(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mideal = (12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
  const int m = static_cast<int>(std::lround(mideal));
  std::vector<uint8_t> tmp;
  try {
    tmp.resize(image.pixels.size());
  } catch (const std::bad_alloc&) {
    return image;
  }
  for (int pass = 0; pass < 3; ++pass) {
    const int w = pass < m ? wl : wu;
    const uint32_t r = static_cast<uint32_t>(std::max(0, (w - 1) / 2));
    if (r == 0) continue;
    orvel_app::shot_3d::box_blur_pass(image.pixels, tmp, image.width, image.height, r, true);
    orvel_app::shot_3d::box_blur_pass(tmp, image.pixels, image.width, image.height, r, false);
  }
  return image;
}

}  // namespace orvel_render::look
