#include "render/look/resample.hpp"

#include <immintrin.h>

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

namespace {

// Output pixels [x0, n) of one halved row from rows `a` and `b`.
void halve_row_plain(const uint8_t* a, const uint8_t* b, uint8_t* o, size_t x0, size_t n) {
  for (size_t i = x0 * 4; i < n * 4; ++i) {
    const size_t x = (i / 4) * 8 + i % 4;
    o[i] = static_cast<uint8_t>((a[x] + a[x + 4] + b[x] + b[x + 4] + 2u) >> 2);
  }
}

__attribute__((target("avx2"))) size_t halve_row_avx2(const uint8_t* a, const uint8_t* b, uint8_t* o,
                                                      size_t n) {
  const __m256i two = _mm256_set1_epi16(2);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t x = 0;
  // Four output pixels from eight of each row.
  for (; x + 4 <= n; x += 4) {
    const __m128i* pa = reinterpret_cast<const __m128i*>(a + x * 8);
    const __m128i* pb = reinterpret_cast<const __m128i*>(b + x * 8);
    const __m256i lo = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(pa)),
                                        _mm256_cvtepu8_epi16(_mm_loadu_si128(pb)));
    const __m256i hi = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(pa + 1)),
                                        _mm256_cvtepu8_epi16(_mm_loadu_si128(pb + 1)));
    // Each 128-bit lane holds two source pixels' sums; the pair's total
    // lands in its low 64 bits.
    const __m256i plo = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));
    const __m256i phi = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));
    // Lanes: output pixels 0, 2 | 1, 3.
    const __m256i sums = _mm256_unpacklo_epi64(plo, phi);
    const __m256i px = _mm256_srli_epi16(_mm256_add_epi16(sums, two), 2);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(px, px), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x * 4), _mm256_castsi256_si128(bytes));
  }
  return x;
}

// Output pixels 2i and 2i + 1 for i in [x0, n) of a row mixed down (`m`,
// 16-bit, one pixel of padding before and after).
void enlarge_row_plain(const uint16_t* m, uint8_t* o, size_t x0, size_t n) {
  for (size_t i = x0 * 4; i < n * 4; ++i) {
    const size_t x = (i / 4) * 8 + i % 4;
    o[x] = static_cast<uint8_t>((3u * m[i] + m[i - 4] + 8u) >> 4);
    o[x + 4] = static_cast<uint8_t>((3u * m[i] + m[i + 4] + 8u) >> 4);
  }
}

__attribute__((target("avx2"))) size_t enlarge_row_avx2(const uint16_t* m, uint8_t* o, size_t n) {
  const __m256i eight = _mm256_set1_epi16(8);
  size_t i = 0;
  // Four source pixels to eight output ones.
  for (; i + 4 <= n; i += 4) {
    const __m256i own = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + i * 4));
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + i * 4 - 4));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + i * 4 + 4));
    const __m256i three = _mm256_add_epi16(_mm256_add_epi16(own, own), _mm256_add_epi16(own, eight));
    const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(three, left), 4);
    const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(three, right), 4);
    // Per 128-bit lane: even 0, 1, odd 0, 1 as bytes, put in turn.
    const __m256i bytes = _mm256_shuffle_epi32(_mm256_packus_epi16(even, odd), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i * 8), bytes);
  }
  return i;
}

// m[i] = 3 own[i] + next[i] for i in [0, n) bytes; returns how many were done.
__attribute__((target("avx2"))) size_t mix_rows_avx2(const uint8_t* own, const uint8_t* next, uint16_t* m,
                                                     size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(own + i)));
    const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(next + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(m + i),
                        _mm256_add_epi16(_mm256_add_epi16(a, _mm256_add_epi16(a, a)), b));
  }
  return i;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace

void halve_pixels(std::span<const uint8_t> src, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
  if (w == 0 || h == 0 || src.size() / 4 / w < h) return;
  const uint32_t hw = (w + 1) / 2;
  const uint32_t hh = (h + 1) / 2;
  out.resize(size_t{hw} * hh * 4);
  const size_t stride = size_t{w} * 4;
  const size_t pairs = w / 2;
  const size_t grain = std::max<size_t>(1, std::min<size_t>(32, hh / 32));
  orvel_base::WorkPool::shared().parallel_for(hh, grain, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      const uint8_t* a = src.data() + 2 * y * stride;
      const uint8_t* b = 2 * y + 1 < h ? a + stride : a;
      uint8_t* o = out.data() + y * hw * 4;
      const size_t done = has_avx2() ? halve_row_avx2(a, b, o, pairs) : 0;
      halve_row_plain(a, b, o, done, pairs);
      if (w % 2 != 0) {
        const size_t x = size_t{w - 1} * 4;
        for (size_t c = 0; c < 4; ++c)
          o[pairs * 4 + c] = static_cast<uint8_t>((2u * a[x + c] + 2u * b[x + c] + 2u) >> 2);
      }
    }
  });
}

void enlarge_rows_twice(std::span<const uint8_t> src, uint32_t w, uint32_t h, uint8_t* dst, size_t dst_stride,
                        uint32_t W, uint32_t H, uint32_t first, uint32_t end) {
  if (w == 0 || h == 0 || W == 0 || H == 0 || W > 2 * uint64_t{w} || H > 2 * uint64_t{h}) return;
  if (src.size() / 4 / w < h || dst == nullptr || dst_stride < size_t{W} * 4) return;
  end = std::min(end, H);
  if (first >= end) return;
  const size_t stride = size_t{w} * 4;
  // One row of the source mixed down as 4x its weights (3 and 1), with a
  // repeated pixel at each end, then across as 4x again: the output is the
  // sum over 16, rounded.
  std::vector<uint16_t> mixed((size_t{w} + 2) * 4);
  for (size_t Y = first; Y < end; ++Y) {
    const size_t j = Y / 2;
    const size_t k = Y % 2 == 0 ? (j == 0 ? 0 : j - 1) : std::min<size_t>(j + 1, h - 1);
    const uint8_t* own = src.data() + j * stride;
    const uint8_t* next = src.data() + k * stride;
    uint16_t* m = mixed.data() + 4;
    for (size_t i = has_avx2() ? mix_rows_avx2(own, next, m, stride) : 0; i < stride; ++i)
      m[i] = static_cast<uint16_t>(3u * own[i] + next[i]);
    for (size_t c = 0; c < 4; ++c) {
      mixed[c] = m[c];
      m[stride + c] = m[stride - 4 + c];
    }
    uint8_t* o = dst + (Y - first) * dst_stride;
    // Output columns 2i and 2i + 1 lean towards pixels i - 1 and i + 1.
    const size_t whole = std::min<size_t>(w, W / 2);
    const size_t done = has_avx2() ? enlarge_row_avx2(m, o, whole) : 0;
    enlarge_row_plain(m, o, done, whole);
    if (W % 2 != 0) {
      const size_t i = whole * 4;
      for (size_t c = 0; c < 4; ++c)
        o[size_t{W - 1} * 4 + c] = static_cast<uint8_t>((3u * m[i + c] + m[i + c - 4] + 8u) >> 4);
    }
  }
}

void enlarge_pixels_twice(std::span<const uint8_t> src, uint32_t w, uint32_t h, std::span<uint8_t> dst,
                          uint32_t W, uint32_t H, uint32_t first, uint32_t end) {
  if (w == 0 || h == 0 || W == 0 || H == 0 || W > 2 * uint64_t{w} || H > 2 * uint64_t{h}) return;
  if (src.size() / 4 / w < h || dst.size() / 4 / W < H) return;
  end = std::min(end, H);
  if (first >= end) return;
  const size_t rows = end - first;
  const size_t grain = std::max<size_t>(1, std::min<size_t>(32, rows / 32));
  orvel_base::WorkPool::shared().parallel_for(rows, grain, [&](size_t a, size_t z) {
    const auto from = static_cast<uint32_t>(first + a);
    enlarge_rows_twice(src, w, h, dst.data() + size_t{from} * W * 4, size_t{W} * 4, W, H, from,
                       static_cast<uint32_t>(first + z));
  });
}

RowRun enlarged_rows_within(RowRun source, uint32_t h, uint32_t H) {
  if (h == 0 || H > 2 * uint64_t{h} || source.first >= source.end) return {};
  // Output row Y mixes source row Y / 2 with the one above it (even Y) or
  // below it (odd Y), held to the image as `enlarge_pixels_twice` holds them.
  const auto within = [&](uint32_t Y) {
    const uint32_t j = Y / 2;
    const uint32_t k = Y % 2 == 0 ? (j == 0 ? 0 : j - 1) : std::min(j + 1, h - 1);
    return std::min(j, k) >= source.first && std::max(j, k) < source.end;
  };
  uint32_t first = 0;
  while (first < H && !within(first)) ++first;
  uint32_t end = first;
  while (end < H && within(end)) ++end;
  return {first, end};
}

}  // namespace orvel_render::look
