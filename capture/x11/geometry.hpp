// Integer rectangles in root-window coordinates and the one safe way to turn
// a geometry float into an integer.
//
// Global screen points are X root-window pixels here: X has no separate point
// scale, so a point is a pixel and the origin is the root window's top-left.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvel_capture::x11 {

// Converts a geometry value to an integer type without undefined behaviour:
// NaN becomes 0 and values outside the type's range become its nearest limit.
// The fraction is cut off (towards zero); round, floor or ceil first when
// another rounding is wanted.
template <std::integral T>
constexpr T clamp_to(double value) {
  if (std::isnan(value)) return 0;
  // The limits of 64-bit types are not exact doubles; compare against the
  // first double past the range instead.
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi_excl = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  if (value <= lo) return std::numeric_limits<T>::min();
  if (value >= hi_excl) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// Rounds halves away from zero, then clamps.
template <std::integral T>
constexpr T round_to(double value) {
  return clamp_to<T>(std::round(value));
}

// A rectangle of whole pixels; width and height 0 mean empty.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  bool empty() const { return width == 0 || height == 0; }
  int64_t right() const { return int64_t{x} + width; }
  int64_t bottom() const { return int64_t{y} + height; }
  bool contains(double px, double py) const {
    return px >= x && px < static_cast<double>(right()) && py >= y && py < static_cast<double>(bottom());
  }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

inline PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  const int64_t left = std::max<int64_t>(a.x, b.x);
  const int64_t top = std::max<int64_t>(a.y, b.y);
  const int64_t right = std::min(a.right(), b.right());
  const int64_t bottom = std::min(a.bottom(), b.bottom());
  if (right <= left || bottom <= top) return {};
  return PixelRect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
                   static_cast<uint32_t>(bottom - top)};
}

inline bool overlaps(const PixelRect& a, const PixelRect& b) { return !intersect(a, b).empty(); }

// The smallest rectangle holding both.
inline PixelRect bounding(const PixelRect& a, const PixelRect& b) {
  const int64_t left = std::min<int64_t>(a.x, b.x);
  const int64_t top = std::min<int64_t>(a.y, b.y);
  const int64_t right = std::max(a.right(), b.right());
  const int64_t bottom = std::max(a.bottom(), b.bottom());
  return PixelRect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
                   static_cast<uint32_t>(bottom - top)};
}

inline uint64_t area_of(const PixelRect& r) { return uint64_t{r.width} * r.height; }

// The pieces of a shape that lie close together, each with the box round
// them: a shape comes as rows of rectangles (a rounded bar is one a row at
// its ends), and reading what lies beneath once per box rather than once
// per rectangle saves a round trip to the server for each. A box holds
// little more than its pieces, so that two far corners of a frame round the
// screen never make one box the size of the screen.
struct Cluster {
  PixelRect box;
  uint64_t covered = 0;  // the pieces' own area
  std::vector<PixelRect> parts;
};

inline std::vector<Cluster> clusters_of(const std::vector<PixelRect>& parts) {
  constexpr uint64_t kSlack = 64 * 64;  // pixels a box may read beyond twice its pieces
  std::vector<Cluster> out;
  for (const PixelRect& part : parts) {
    if (part.empty()) continue;
    bool joined = false;
    for (Cluster& c : out) {
      const PixelRect box = bounding(c.box, part);
      const uint64_t covered = c.covered + area_of(part);
      if (area_of(box) > 2 * covered + kSlack) continue;
      c.box = box;
      c.covered = covered;
      c.parts.push_back(part);
      joined = true;
      break;
    }
    if (!joined) out.push_back(Cluster{part, area_of(part), {part}});
  }
  return out;
}

}  // namespace orvel_capture::x11
