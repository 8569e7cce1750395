// Fixed settings and pure arithmetic of the native movie encoder: the x265
// preset, the bit rate, and where frames of another size land on the canvas.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvel_capture::native {

// At 1080p on 8 cores superfast encodes about as fast as ultrafast and gives
// files less than half the size for screen content (bench/hevc_encode).
inline constexpr const char* kX265Preset = "superfast";

// Float geometry is clamped before it becomes an integer, so a NaN or a huge
// value can never reach an undefined conversion. NaN gives `lo`.
inline int clamp_to_int(double v, int lo, int hi) {
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

// clamp(floor(W * H * fps * 8 / 100,000,000), 10, 36) megabits per second:
// about 0.08 bits per pixel, between 10 and 36 Mbit/s.
inline int64_t average_bit_rate(int width, int height, int fps) {
  double mbps = std::floor(static_cast<double>(width) * height * fps * 8.0 / 100'000'000.0);
  return static_cast<int64_t>(clamp_to_int(mbps, 10, 36)) * 1'000'000;
}

// Where a frame of w x h lands on the canvas: scaled uniformly by
// min(W / w, H / h) and centred, at even offsets so that the 4:2:0 chroma
// samples stay aligned with the luma.
struct Placement {
  int x, y, width, height;
  friend bool operator==(const Placement&, const Placement&) = default;
};

inline Placement fit_on_canvas(int w, int h, int canvas_w, int canvas_h) {
  double s = std::min(static_cast<double>(canvas_w) / w, static_cast<double>(canvas_h) / h);
  int fw = clamp_to_int(std::round(w * s), 1, canvas_w);
  int fh = clamp_to_int(std::round(h * s), 1, canvas_h);
  return Placement{((canvas_w - fw) / 2) & ~1, ((canvas_h - fh) / 2) & ~1, fw, fh};
}

}  // namespace orvel_capture::native
