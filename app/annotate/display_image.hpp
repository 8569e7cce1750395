// The pictures the editor's canvas draws: the display image (the base image
// scaled down to a width budget that follows the zoom, never above 16384 px
// high) and the limits of any picture handed to the window.
//
// Pure functions on packed BGRA rows; the scaling runs off the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace orvel_app::annotate {

// Display width budgets in view pixels: up to zoom 1, up to zoom 2, beyond.
// On a scaled screen each view pixel is several device pixels, and the
// budget counts device pixels (`display_budget_for`).
inline constexpr uint32_t kDisplayBudgetFit = 1600;
inline constexpr uint32_t kDisplayBudgetMax = 4096;
// No side of a picture the window shows exceeds this.
inline constexpr uint32_t kMaxRenderSide = 16384;
// The most a canvas may grow in height (appended captures).
inline constexpr uint32_t kMaxCanvasHeight = 16384;
inline constexpr size_t kMaxCaptures = 12;

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct ScaledPixels {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Round half away from zero to an integer side, at least 1.
uint32_t round_side(double v);

// The display size of a w x h base for `budget`: scaled by
// min(budget / w, 16384 / h) when wider than the budget or higher than
// 16384, else the size itself (each side at least 1).
PixelSize display_size_for(uint32_t w, uint32_t h, uint32_t budget);

// Whether `display_size_for` changes the size (scaling is needed).
bool display_needs_scaling(uint32_t w, uint32_t h, uint32_t budget);

// The width budget for a zoom: 1600 x min(ceil(zoom), 3), capped at 4096.
uint32_t display_budget_for_zoom(float zoom);

// The same budget in device pixels for a screen of `device_ratio` device
// pixels per view pixel (1 and below, or not finite: 1), at most 16384.
uint32_t display_budget_for(float zoom, double device_ratio);

// The display image of a base: a copy when no scaling is needed, a triangle
// resampling when the buffer is whole, else nearest samples with missing
// source pixels left transparent black.
ScaledPixels scale_for_display(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, uint32_t budget);

// A triangle-filter (bilinear, widened when shrinking) resampling of a whole
// w x h image to tw x th.
std::vector<uint8_t> resample_triangle(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, uint32_t tw,
                                       uint32_t th);

// The size a picture is shown at: shrunk to at most 16384 a side.
PixelSize render_size_for(uint32_t w, uint32_t h);

// The first preview of a shot opened with its look already drawn in: at
// most 2048 wide and 16384 high.
PixelSize initial_preview_size_for(uint32_t w, uint32_t h);

// Rows [first, end) of a picture in which every pixel is opaque, so that
// nothing beneath them shows: the first such run from the top (a look's
// rounded canvas corners leave only its first and last few rows out).
// Empty for a picture with no opaque row, or pixels too short for w x h.
struct OpaqueRows {
  uint32_t first = 0;
  uint32_t end = 0;
  uint32_t count() const { return end > first ? end - first : 0; }
  friend bool operator==(const OpaqueRows&, const OpaqueRows&) = default;
};
OpaqueRows opaque_rows_of(std::span<const uint8_t> bgra, uint32_t w, uint32_t h);

// Opaque rows of a picture left unwritten by its composition, to be made
// where they are shown: the canvas writes them straight into the window
// (`make`), and any other reader of the picture's pixels has them written
// there first (`fill`).
class UnfilledRows {
 public:
  // Writes rows [first, end) of the picture (within `rows`), row `first` at
  // `dst` and each next `stride` bytes on, on the calling thread.
  using Make = std::function<void(uint8_t* dst, size_t stride, uint32_t first, uint32_t end)>;
  UnfilledRows(OpaqueRows rows, Make make) : rows_(rows), make_(std::move(make)) {}

  OpaqueRows rows() const { return rows_; }
  void make(uint8_t* dst, size_t stride, uint32_t first, uint32_t end) const;
  // Writes the rows into `pixels`, the picture's own w-wide buffer, once;
  // from the window's thread, like every reader of a shown picture.
  void fill(const std::vector<uint8_t>& pixels, uint32_t w) const;
  bool filled() const { return filled_; }

 private:
  OpaqueRows rows_;
  Make make_;
  mutable bool filled_ = false;
};

}  // namespace orvel_app::annotate
