#include "render/mix_pass.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "base/work_pool.hpp"

namespace orvel_render {
namespace {

constexpr Rgba kBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr Rgba kWhite{1.0f, 1.0f, 1.0f, 1.0f};

constexpr std::array<std::string_view, 13> kModeNames{
    "crossfade", "fadeblack", "fadewhite", "slideleft", "slideright", "fadein",   "fadeout",
    "fadeup",    "fadedown",  "fadeleft",  "faderight", "fadezoom",   "fadeblur",
};

bool in_unit_square(Vec2 uv) { return uv.x >= 0.0f && uv.x <= 1.0f && uv.y >= 0.0f && uv.y <= 1.0f; }

// A sample that shows black outside the frame instead of its clamped edge.
Rgba sample_or_black(const ImageView& img, Vec2 uv) {
  return in_unit_square(uv) ? sample_linear(img, uv) : kBlack;
}

// `uv` scaled by `s` about the centre: the picture grows by `s`.
Vec2 zoom_uv(Vec2 uv, float s) {
  const Vec2 c{0.5f, 0.5f};
  return c + (uv - c) / std::max(s, 0.001f);
}

// A 3 x 3 tent blur of `radius_px` pixels around `uv`.
Rgba tent(const ImageView& img, Vec2 uv, float radius_px, Vec2 size) {
  if (radius_px < 0.35f) return sample_linear(img, uv);
  const Vec2 o{radius_px / size.x, radius_px / size.y};
  Rgba sum = sample_linear(img, uv) * 0.25f;
  sum = sum + (sample_linear(img, uv + Vec2{o.x, 0}) + sample_linear(img, uv - Vec2{o.x, 0}) +
               sample_linear(img, uv + Vec2{0, o.y}) + sample_linear(img, uv - Vec2{0, o.y})) *
                  0.125f;
  sum = sum + (sample_linear(img, uv + o) + sample_linear(img, uv - o) +
               sample_linear(img, uv + Vec2{o.x, -o.y}) + sample_linear(img, uv + Vec2{-o.x, o.y})) *
                  0.0625f;
  return sum;
}

}  // namespace

std::string_view mix_mode_name(MixMode mode) {
  const auto i = static_cast<size_t>(mode);
  return i < kModeNames.size() ? kModeNames[i] : kModeNames[0];
}

std::optional<MixMode> mix_mode_from_name(std::string_view name) {
  for (size_t i = 0; i < kModeNames.size(); ++i)
    if (kModeNames[i] == name) return static_cast<MixMode>(i);
  return std::nullopt;
}

namespace {

// What every pixel of a frame shares.
struct MixFrame {
  const ImageView& a;
  const ImageView& b;
  Vec2 size;  // output size, at least 1
  float p;    // progress 0..1
};

MixFrame frame_of(const MixUniforms& u, const ImageView& a, const ImageView& b) {
  const Vec2 size{std::isfinite(u.out_size.x) ? std::max(u.out_size.x, 1.0f) : 1.0f,
                  std::isfinite(u.out_size.y) ? std::max(u.out_size.y, 1.0f) : 1.0f};
  return {a, b, size, std::isnan(u.progress) ? 0.0f : saturate(u.progress)};
}

// One pixel of mode M; the mode is a template argument so that a whole
// frame runs without a per-pixel switch.
template <int M>
Rgba mix_at(const MixFrame& f, Vec2 pixel) {
  const Vec2 uv = pixel / f.size;
  const float p = f.p;
  const ImageView& a = f.a;
  const ImageView& b = f.b;
  if constexpr (M == 1) {  // fadeblack
    return p < 0.5f ? mix(sample_linear(a, uv), kBlack, 2.0f * p)
                    : mix(kBlack, sample_linear(b, uv), 2.0f * p - 1.0f);
  } else if constexpr (M == 2) {  // fadewhite
    return p < 0.5f ? mix(sample_linear(a, uv), kWhite, 2.0f * p)
                    : mix(kWhite, sample_linear(b, uv), 2.0f * p - 1.0f);
  } else if constexpr (M == 3) {  // slideleft: b pushes in from the right
    return uv.x < 1.0f - p ? sample_linear(a, uv + Vec2{p, 0}) : sample_linear(b, uv - Vec2{1.0f - p, 0});
  } else if constexpr (M == 4) {  // slideright: b pushes in from the left
    return uv.x < p ? sample_linear(b, uv + Vec2{1.0f - p, 0}) : sample_linear(a, uv - Vec2{p, 0});
  } else if constexpr (M == 5) {  // fadein
    return mix(kBlack, sample_linear(b, uv), p);
  } else if constexpr (M == 6) {  // fadeout
    return mix(sample_linear(a, uv), kBlack, p);
  } else if constexpr (M >= 7 && M <= 10) {  // b drifts in from a small offset while a drifts away
    const float o = (1.0f - p) * 0.04f;
    const float q = 0.02f * p;
    Vec2 ub;
    Vec2 ua;
    if constexpr (M == 7) {  // fadeup
      ub = uv - Vec2{0, o};
      ua = uv + Vec2{0, q};
    } else if constexpr (M == 8) {  // fadedown
      ub = uv + Vec2{0, o};
      ua = uv - Vec2{0, q};
    } else if constexpr (M == 9) {  // fadeleft
      ub = uv + Vec2{o, 0};
      ua = uv - Vec2{q, 0};
    } else {  // faderight
      ub = uv - Vec2{o, 0};
      ua = uv + Vec2{q, 0};
    }
    return mix(sample_or_black(a, ua), sample_or_black(b, ub), p);
  } else if constexpr (M == 11) {  // fadezoom: a grows away, b settles from slightly small
    return mix(sample_or_black(a, zoom_uv(uv, mixf(1.0f, 1.04f, p))),
               sample_or_black(b, zoom_uv(uv, mixf(0.95f, 1.0f, p))), p);
  } else if constexpr (M == 12) {  // fadeblur
    return mix(tent(a, uv, 16.0f * p, f.size), tent(b, uv, 16.0f * (1.0f - p), f.size), p);
  } else {  // 0 crossfade and unknown modes
    return mix(sample_linear(a, uv), sample_linear(b, uv), p);
  }
}

// SIMD would pay here: the bilinear taps' four channels fit one 128-bit
// register, and the fades mix whole rows of texel-aligned samples.
template <int M>
void mix_rows(const MixFrame& f, Target out, size_t y0, size_t y1) {
  for (size_t y = y0; y < y1; ++y) {
    uint8_t* row = out.pixels + y * out.stride;
    const float py = static_cast<float>(y) + 0.5f;
    for (uint32_t x = 0; x < out.width; ++x)
      store_bgra(mix_at<M>(f, {static_cast<float>(x) + 0.5f, py}), row + size_t{x} * 4);
  }
}

// Calls fn(std::integral_constant<int, M>) for the mode's M (0 for unknown modes).
template <class F>
decltype(auto) with_mode(int32_t mode, F&& fn) {
  switch (mode) {
    case 1:
      return fn(std::integral_constant<int, 1>{});
    case 2:
      return fn(std::integral_constant<int, 2>{});
    case 3:
      return fn(std::integral_constant<int, 3>{});
    case 4:
      return fn(std::integral_constant<int, 4>{});
    case 5:
      return fn(std::integral_constant<int, 5>{});
    case 6:
      return fn(std::integral_constant<int, 6>{});
    case 7:
      return fn(std::integral_constant<int, 7>{});
    case 8:
      return fn(std::integral_constant<int, 8>{});
    case 9:
      return fn(std::integral_constant<int, 9>{});
    case 10:
      return fn(std::integral_constant<int, 10>{});
    case 11:
      return fn(std::integral_constant<int, 11>{});
    case 12:
      return fn(std::integral_constant<int, 12>{});
    default:
      return fn(std::integral_constant<int, 0>{});
  }
}

template <bool kThreaded>
void mix_frame(const MixUniforms& u, const ImageView& a, const ImageView& b, Target out) {
  if (out.pixels == nullptr || out.width == 0 || out.height == 0) return;
  const MixFrame f = frame_of(u, a, b);
  with_mode(u.mode, [&](auto m) {
    constexpr int M = decltype(m)::value;
    if constexpr (kThreaded) {
      orvel_base::WorkPool::shared().parallel_for(out.height, 16,
                                                  [&](size_t y0, size_t y1) { mix_rows<M>(f, out, y0, y1); });
    } else {
      mix_rows<M>(f, out, 0, out.height);
    }
  });
}

}  // namespace

Rgba fs_mix(const MixUniforms& u, const ImageView& a, const ImageView& b, Vec2 pixel) {
  const MixFrame f = frame_of(u, a, b);
  return with_mode(u.mode, [&](auto m) { return mix_at<decltype(m)::value>(f, pixel); });
}

void fs_mix_frame(const MixUniforms& u, const ImageView& a, const ImageView& b, Target out) {
  mix_frame<true>(u, a, b, out);
}

void fs_mix_frame_serial(const MixUniforms& u, const ImageView& a, const ImageView& b, Target out) {
  mix_frame<false>(u, a, b, out);
}

}  // namespace orvel_render
