// The small vector arithmetic the compositor's passes share: two-component
// points, straight RGBA colours, the signed-distance shapes with their soft
// inside test, and bilinear sampling of BGRA images with clamped edges.
//
// Everything is single precision and inline: these run once or more per
// output pixel. The same functions serve the main pass, the overlay step and
// the transition mix, so that shapes come out alike in all of them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvel_render {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
};

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, Vec2 b) { return {a.x * b.x, a.y * b.y}; }
inline Vec2 operator/(Vec2 a, Vec2 b) { return {a.x / b.x, a.y / b.y}; }
inline Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
inline Vec2 operator*(float s, Vec2 a) { return {a.x * s, a.y * s}; }
inline Vec2 operator/(Vec2 a, float s) { return {a.x / s, a.y / s}; }
inline Vec2 operator-(Vec2 a) { return {-a.x, -a.y}; }

inline Vec2 vabs(Vec2 a) { return {std::fabs(a.x), std::fabs(a.y)}; }
inline Vec2 vmax(Vec2 a, Vec2 b) { return {std::max(a.x, b.x), std::max(a.y, b.y)}; }
inline Vec2 vmax(Vec2 a, float s) { return {std::max(a.x, s), std::max(a.y, s)}; }
inline Vec2 vmin(Vec2 a, Vec2 b) { return {std::min(a.x, b.x), std::min(a.y, b.y)}; }
inline Vec2 vclamp(Vec2 a, float lo, float hi) { return {std::clamp(a.x, lo, hi), std::clamp(a.y, lo, hi)}; }
inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline float length(Vec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
inline Vec2 mix(Vec2 a, Vec2 b, float t) { return a + (b - a) * t; }

// A straight (not premultiplied) colour, each channel 0..1.
struct Rgba {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;
};

inline Rgba operator+(Rgba a, Rgba b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }
inline Rgba operator*(Rgba a, float s) { return {a.r * s, a.g * s, a.b * s, a.a * s}; }

inline float saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }
inline float mixf(float a, float b, float t) { return a + (b - a) * t; }
// All four channels.
inline Rgba mix(Rgba a, Rgba b, float t) {
  return {mixf(a.r, b.r, t), mixf(a.g, b.g, t), mixf(a.b, b.b, t), mixf(a.a, b.a, t)};
}
// Colour channels only; alpha stays a's.
inline Rgba mix_rgb(Rgba a, float r, float g, float b, float t) {
  return {mixf(a.r, r, t), mixf(a.g, g, t), mixf(a.b, b, t), a.a};
}

inline float smoothstep(float e0, float e1, float x) {
  const float t = saturate((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

// Signed distance to a box of half-size `b` with corners rounded by `r`,
// centred on the origin.
inline float sd_round_box(Vec2 p, Vec2 b, float r) {
  const Vec2 q = vabs(p) - b + Vec2{r, r};
  return length(vmax(q, 0.0f)) + std::min(std::max(q.x, q.y), 0.0f) - r;
}

inline float sd_circle(Vec2 p, float r) { return length(p) - r; }

// A soft inside test of a signed distance: 1 well inside, 0 well outside,
// over a band of at least a pixel on each side of the edge.
inline float cover(float d, float feather) {
  const float w = std::max(feather, 1.0f);
  return 1.0f - smoothstep(-w, w, d);
}

// A BGRA image the passes read (straight alpha, rows `stride` bytes apart).
// An empty view samples as the placeholder: one opaque black pixel.
struct ImageView {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;

  bool empty() const { return pixels == nullptr || width == 0 || height == 0; }
};

// Bilinear sample at normalised coordinates (0..1 across the image, texel
// centres at (i + 0.5) / size), edges clamped.
inline Rgba sample_linear(const ImageView& img, Vec2 uv) {
  if (img.empty()) return {0.0f, 0.0f, 0.0f, 1.0f};
  const float w = static_cast<float>(img.width);
  const float h = static_cast<float>(img.height);
  // Limit far out-of-range coordinates (and NaN) before they become indices.
  const float tx = std::isnan(uv.x) ? 0.0f : std::clamp(uv.x * w - 0.5f, -1.0f, w);
  const float ty = std::isnan(uv.y) ? 0.0f : std::clamp(uv.y * h - 0.5f, -1.0f, h);
  const float fx0 = std::floor(tx);
  const float fy0 = std::floor(ty);
  const float fx = tx - fx0;
  const float fy = ty - fy0;
  const int64_t maxx = static_cast<int64_t>(img.width) - 1;
  const int64_t maxy = static_cast<int64_t>(img.height) - 1;
  const int64_t x0 = std::clamp<int64_t>(static_cast<int64_t>(fx0), 0, maxx);
  const int64_t x1 = std::clamp<int64_t>(static_cast<int64_t>(fx0) + 1, 0, maxx);
  const int64_t y0 = std::clamp<int64_t>(static_cast<int64_t>(fy0), 0, maxy);
  const int64_t y1 = std::clamp<int64_t>(static_cast<int64_t>(fy0) + 1, 0, maxy);
  const uint8_t* r0 = img.pixels + static_cast<size_t>(y0) * img.stride;
  const uint8_t* r1 = img.pixels + static_cast<size_t>(y1) * img.stride;
  const uint8_t* p00 = r0 + x0 * 4;
  const uint8_t* p10 = r0 + x1 * 4;
  const uint8_t* p01 = r1 + x0 * 4;
  const uint8_t* p11 = r1 + x1 * 4;
  const float w00 = (1.0f - fx) * (1.0f - fy);
  const float w10 = fx * (1.0f - fy);
  const float w01 = (1.0f - fx) * fy;
  const float w11 = fx * fy;
  constexpr float k = 1.0f / 255.0f;
#if defined(__SSE2__)
  // The four channels side by side: the same products and sums in the same
  // order as one channel at a time, so the same bits, in a quarter of the
  // instructions. Passes spend most of their time here.
  const __m128i zero = _mm_setzero_si128();
  auto texel = [&](const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(v));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
  };
  __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(w00), texel(p00)), _mm_mul_ps(_mm_set1_ps(w10), texel(p10)));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w01), texel(p01)));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w11), texel(p11)));
  alignas(16) float bgra[4];
  _mm_store_ps(bgra, _mm_mul_ps(sum, _mm_set1_ps(k)));
  return {bgra[2], bgra[1], bgra[0], bgra[3]};
#else
  auto ch = [&](int c) { return (w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c]) * k; };
  return {ch(2), ch(1), ch(0), ch(3)};
#endif
}

}  // namespace orvel_render
