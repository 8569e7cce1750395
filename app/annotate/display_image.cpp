#include "app/annotate/display_image.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/work_pool.hpp"

namespace orvel_app::annotate {

namespace {

// The source taps and weights of one output position along an axis: a
// triangle of half-width max(1, in / out) source pixels around the centre.
struct Taps {
  std::vector<uint32_t> first;  // first source index per output index
  std::vector<uint32_t> count;
  std::vector<float> weights;  // count weights per output index, packed
  uint32_t stride = 0;         // weights per output index
};

Taps make_taps(uint32_t in, uint32_t out) {
  Taps t;
  const double scale = static_cast<double>(in) / out;
  const double support = std::max(1.0, scale);
  t.stride = static_cast<uint32_t>(std::ceil(support)) * 2 + 1;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(size_t{out} * t.stride, 0.0f);
  for (uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(centre - support)) + 1);
    const int64_t hi =
        std::min<int64_t>(int64_t{in} - 1, static_cast<int64_t>(std::ceil(centre + support)) - 1);
    double sum = 0.0;
    uint32_t n = 0;
    for (int64_t s = lo; s <= hi && n < t.stride; ++s) {
      const double w = std::max(0.0, 1.0 - std::abs(s - centre) / support);
      t.weights[size_t{i} * t.stride + n] = static_cast<float>(w);
      sum += w;
      ++n;
    }
    if (n == 0 || sum <= 0.0) {
      // The centre falls between taps at the very edge: take the nearest.
      t.first[i] = static_cast<uint32_t>(std::clamp<int64_t>(std::llround(centre), 0, int64_t{in} - 1));
      t.count[i] = 1;
      t.weights[size_t{i} * t.stride] = 1.0f;
      continue;
    }
    t.first[i] = static_cast<uint32_t>(lo);
    t.count[i] = n;
    for (uint32_t k = 0; k < n; ++k) t.weights[size_t{i} * t.stride + k] /= static_cast<float>(sum);
  }
  return t;
}

}  // namespace

uint32_t round_side(double v) {
  const double r = std::round(v);  // half away from zero
  if (!(r >= 1.0)) return 1;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(r);
}

bool display_needs_scaling(uint32_t w, uint32_t h, uint32_t budget) {
  const uint32_t b = std::max<uint32_t>(budget, 1);
  return w != 0 && h != 0 && (b < w || h > kMaxRenderSide);
}

PixelSize display_size_for(uint32_t w, uint32_t h, uint32_t budget) {
  if (!display_needs_scaling(w, h, budget)) return {std::max<uint32_t>(w, 1), std::max<uint32_t>(h, 1)};
  const double b = std::max<uint32_t>(budget, 1);
  const double s = std::min(b / w, static_cast<double>(kMaxRenderSide) / h);
  return {round_side(w * s), round_side(h * s)};
}

uint32_t display_budget_for_zoom(float zoom) {
  const float z = std::isfinite(zoom) ? std::ceil(std::max(zoom, 0.0f)) : 1.0f;
  const uint32_t steps = static_cast<uint32_t>(std::clamp(z, 1.0f, 3.0f));
  return std::min(kDisplayBudgetFit * steps, kDisplayBudgetMax);
}

uint32_t display_budget_for(float zoom, double device_ratio) {
  const double ratio = std::isfinite(device_ratio) ? std::max(device_ratio, 1.0) : 1.0;
  const double budget = std::round(display_budget_for_zoom(zoom) * ratio);
  return static_cast<uint32_t>(std::min(budget, static_cast<double>(kMaxRenderSide)));
}

std::vector<uint8_t> resample_triangle(std::span<const uint8_t> src, uint32_t w, uint32_t h, uint32_t tw,
                                       uint32_t th) {
  std::vector<uint8_t> out(size_t{tw} * th * 4, 0);
  if (w == 0 || h == 0 || tw == 0 || th == 0 || src.size() < size_t{w} * h * 4) return out;
  const Taps tx = make_taps(w, tw);
  const Taps ty = make_taps(h, th);
  // Vertical first into one float row, then horizontal out of it: each
  // source row is streamed a few times and nothing image-sized is kept.
  // Bands of output rows are independent and spread over the cores: a 4K
  // shot is scaled while its editor waits to open.
  const size_t in_len = size_t{w} * 4;
  orvel_base::for_rows(0, th, uint64_t{w} * h, [&](int64_t first, int64_t end) {
    std::vector<float> acc(in_len);
    for (auto y = static_cast<uint32_t>(first); y < static_cast<uint32_t>(end); ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      const float* wt = ty.weights.data() + size_t{y} * ty.stride;
      for (uint32_t k = 0; k < ty.count[y]; ++k) {
        const float wk = wt[k];
        const uint8_t* row = src.data() + size_t{ty.first[y] + k} * in_len;
        for (size_t x = 0; x < in_len; ++x) acc[x] += wk * static_cast<float>(row[x]);
      }
      uint8_t* dst = out.data() + size_t{y} * tw * 4;
      for (uint32_t x = 0; x < tw; ++x) {
        float c0 = 0, c1 = 0, c2 = 0, c3 = 0;
        const float* wx = tx.weights.data() + size_t{x} * tx.stride;
        const float* p = acc.data() + size_t{tx.first[x]} * 4;
        for (uint32_t k = 0; k < tx.count[x]; ++k, p += 4) {
          c0 += wx[k] * p[0];
          c1 += wx[k] * p[1];
          c2 += wx[k] * p[2];
          c3 += wx[k] * p[3];
        }
        dst[x * 4 + 0] = static_cast<uint8_t>(std::clamp(c0 + 0.5f, 0.0f, 255.0f));
        dst[x * 4 + 1] = static_cast<uint8_t>(std::clamp(c1 + 0.5f, 0.0f, 255.0f));
        dst[x * 4 + 2] = static_cast<uint8_t>(std::clamp(c2 + 0.5f, 0.0f, 255.0f));
        dst[x * 4 + 3] = static_cast<uint8_t>(std::clamp(c3 + 0.5f, 0.0f, 255.0f));
      }
    }
  });
  return out;
}

ScaledPixels scale_for_display(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, uint32_t budget) {
  if (w == 0 || h == 0 || !display_needs_scaling(w, h, budget)) {
    ScaledPixels copy{{pixels.begin(), pixels.end()}, std::max<uint32_t>(w, 1), std::max<uint32_t>(h, 1)};
    return copy;
  }
  const PixelSize t = display_size_for(w, h, budget);
  if (pixels.size() >= size_t{w} * h * 4) {
    return {resample_triangle(pixels, w, h, t.width, t.height), t.width, t.height};
  }
  // A short buffer: nearest samples, missing ones transparent black.
  ScaledPixels out{std::vector<uint8_t>(size_t{t.width} * t.height * 4, 0), t.width, t.height};
  for (uint32_t i = 0; i < t.height; ++i) {
    const uint64_t sy = uint64_t{h} * i / t.height;
    for (uint32_t j = 0; j < t.width; ++j) {
      const uint64_t sx = uint64_t{w} * j / t.width;
      const uint64_t off = (sy * w + sx) * 4;
      if (off + 4 > pixels.size()) continue;
      std::copy_n(pixels.data() + off, 4, out.pixels.data() + (size_t{i} * t.width + j) * 4);
    }
  }
  return out;
}

PixelSize render_size_for(uint32_t w, uint32_t h) {
  if (w <= kMaxRenderSide && h <= kMaxRenderSide) return {w, h};
  const double s = std::min({static_cast<double>(kMaxRenderSide) / std::max<uint32_t>(w, 1),
                             static_cast<double>(kMaxRenderSide) / std::max<uint32_t>(h, 1), 1.0});
  return {round_side(w * s), round_side(h * s)};
}

PixelSize initial_preview_size_for(uint32_t w, uint32_t h) {
  if (w <= 2048 && h <= kMaxRenderSide) return {w, h};
  const double s = std::min({2048.0 / std::max<uint32_t>(w, 1),
                             static_cast<double>(kMaxRenderSide) / std::max<uint32_t>(h, 1), 1.0});
  return {round_side(w * s), round_side(h * s)};
}

namespace {

// Pixels [0, done) of the row ANDed eight at a time, testing after each
// 64 so that a row with a see-through corner ends early; false when a pixel
// there is not opaque. A 2x screen's frame is a few million pixels a motion,
// and a loop of one pixel a step took as long as composing it.
__attribute__((target("avx2"))) bool lead_opaque_avx2(const uint8_t* row, uint32_t w, uint32_t& done) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  uint32_t x = 0;
  while (x + 64 <= w) {
    __m256i all = alpha;
    for (uint32_t k = 0; k < 64; k += 8)
      all = _mm256_and_si256(all,
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + size_t{x + k} * 4)));
    if (!_mm256_testc_si256(all, alpha)) return false;
    x += 64;
  }
  done = x;
  return true;
}

bool row_opaque(const uint8_t* row, uint32_t w) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  uint32_t x = 0;
  if (avx2 && !lead_opaque_avx2(row, w, x)) return false;
  uint32_t all = 0xffffffffu;
  for (; x < w; ++x) {
    uint32_t px;
    std::memcpy(&px, row + size_t{x} * 4, 4);
    all &= px;
  }
  return (all >> 24) == 0xffu;
}

}  // namespace

OpaqueRows opaque_rows_of(std::span<const uint8_t> bgra, uint32_t w, uint32_t h) {
  if (w == 0 || h == 0 || bgra.size() / 4 / w < h) return {};
  const size_t stride = size_t{w} * 4;
  uint32_t first = 0;
  while (first < h && !row_opaque(bgra.data() + first * stride, w)) ++first;
  uint32_t end = first;
  while (end < h && row_opaque(bgra.data() + end * stride, w)) ++end;
  return {first, end};
}

void UnfilledRows::make(uint8_t* dst, size_t stride, uint32_t first, uint32_t end) const {
  const uint32_t a = std::max(first, rows_.first);
  const uint32_t z = std::min(end, rows_.end);
  if (a < z && make_) make_(dst + size_t{a - first} * stride, stride, a, z);
}

void UnfilledRows::fill(const std::vector<uint8_t>& pixels, uint32_t w) const {
  if (filled_) return;
  filled_ = true;
  const size_t stride = size_t{w} * 4;
  if (w == 0 || pixels.size() / stride < rows_.end) return;
  // The buffer was made writable and handed out read-only; these rows are
  // its last part to be written, before anything reads them.
  auto* base = const_cast<uint8_t*>(pixels.data());
  orvel_base::for_rows(rows_.first, rows_.end, uint64_t{w} * rows_.count(), [&](int64_t a, int64_t z) {
    make(base + static_cast<size_t>(a) * stride, stride, static_cast<uint32_t>(a), static_cast<uint32_t>(z));
  });
}

}  // namespace orvel_app::annotate
