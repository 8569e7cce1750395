// Small pixel-loop helpers shared by the 3D effects' source files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "app/document/shot_3d.hpp"
#include "app/util/num.hpp"
#include "base/work_pool.hpp"

namespace orvel_app::shot_3d::pixels {

// `v` held to lo..hi; a value that is not a number takes `fallback`.
inline float hold(float v, float lo, float hi, float fallback) {
  return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

// Calls fn(first, end) over [0, count), split across the work pool when the
// pass touches enough pixels.
inline void split(size_t count, uint64_t pixels, const std::function<void(size_t, size_t)>& fn) {
  orvel_base::for_rows(0, static_cast<int64_t>(count), pixels, [&](int64_t first, int64_t end) {
    fn(static_cast<size_t>(first), static_cast<size_t>(end));
  });
}

// Whether `len` bytes hold a w x h BGRA picture.
inline bool holds(size_t len, uint32_t w, uint32_t h) { return w != 0 && h != 0 && len / 4 / w >= h; }

// Strength of the depth of field: 0 at f/16, 1 at f/1.2.
inline float dof_strength(float aperture) { return std::clamp((16.0f - aperture) / 14.8f, 0.0f, 1.0f); }

// The byte `num::to_byte` gives, written so that loops of it vectorise.
inline uint8_t byte_of(float v) {
  const float r = v + 0.5f;
  return v > 0.0f ? (v >= 255.0f ? uint8_t{255} : static_cast<uint8_t>(r)) : uint8_t{0};
}

// The columns [first, end) of the pixel row whose centres lie at `y` that
// `quad` can cover. The quad's outline is its four straight edges, so every
// covered point of the row lies between the leftmost and the rightmost edge
// crossing; a pixel of margin absorbs rounding. Empty when no edge crosses.
inline std::pair<int64_t, int64_t> row_span(const Quad& q, float y, uint32_t width) {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -lo;
  for (size_t k = 0; k < 4; ++k) {
    const Point a = q[k];
    const Point b = q[(k + 1) % 4];
    if (a.y == b.y) {
      if (a.y == y) lo = std::min({lo, a.x, b.x}), hi = std::max({hi, a.x, b.x});
      continue;
    }
    if ((y - a.y) * (y - b.y) > 0.0f) continue;
    const float x = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  if (!(lo <= hi)) return {0, 0};
  return {std::max<int64_t>(num::floor_cast<int64_t>(lo - 1.0f), 0),
          std::min<int64_t>(num::ceil_cast<int64_t>(hi + 1.0f), width)};
}

}  // namespace orvel_app::shot_3d::pixels
