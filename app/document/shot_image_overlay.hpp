// Pictures laid over a screenshot (a pasted image, a file, the "after" of a
// before/after pair): decoding them to BGRA, placing a new one on the canvas,
// and drawing the visible ones into the shot with their placement, opacity
// and blend.
//
// Pixels are packed BGRA rows (blue, green, red, alpha), alpha straight.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/util/num.hpp"
#include "codecs/decode.hpp"
#include "core/enum_words.hpp"

namespace orvel_app {

// Packed BGRA pixels shared between owners; never changed while shared.
using SharedPixels = std::shared_ptr<const std::vector<uint8_t>>;

// How an overlay's colour meets the shot under it.
enum class ImageBlend : uint8_t { Normal, Difference };

struct ShotImageOverlay {
  std::string name;    // shown in the editor's overlay panel
  SharedPixels image;  // width x height pixels
  uint32_t id = 0;     // unique within the editor
  uint32_t width = 0;
  uint32_t height = 0;
  float x = 0.0f;  // top-left corner on the canvas, canvas pixels at scale 1
  float y = 0.0f;
  float scale = 1.0f;     // drawn size = image size x scale (at least 0.05)
  float rotation = 0.0f;  // degrees, clockwise, about the placed image's centre
  float opacity = 1.0f;   // 0..1
  ImageBlend blend = ImageBlend::Normal;
  bool visible = true;
  bool locked = false;  // the editor refuses to move it; drawing ignores it

  // Fits the overlay into a canvas_w x canvas_h canvas: a large image shrinks
  // to fit (scale at least 0.05), a small one keeps its size; centred.
  ShotImageOverlay& fit_center(float canvas_w, float canvas_h);
};

namespace shot_image_overlay {

// Pictures from outside (pasted, opened) are decoded by the codecs.
inline constexpr uint32_t kMaxOverlaySide = orvel_codecs::kMaxDecodedSide;
inline constexpr uintmax_t kMaxOverlayFileBytes = orvel_codecs::kMaxDecodedFileBytes;
using orvel_codecs::decode_image_bgra;
using orvel_codecs::decode_image_bgra_path;
using orvel_codecs::DecodedImage;
using orvel_codecs::DecodeError;
using orvel_codecs::DecodeErrorKind;
using orvel_codecs::DecodeResult;

// The bilinear mix of the four pixels around (x, y) of a w x h image, each
// neighbour clamped into the image and fractions into 0..1; rounded half
// away from zero. Neighbours whose bytes lie beyond `bgra` read as zero.
// Inline: every resampling loop calls it once a pixel.
inline std::array<uint8_t, 4> sample_bgra_bilinear(std::span<const uint8_t> bgra, uint32_t width,
                                                   uint32_t height, float x, float y) {
  if (width == 0 || height == 0) return {0, 0, 0, 0};
  // floor held to 0..last without a library call: below 0 (or not a number)
  // gives 0 either way, and for v >= 0 truncation is the floor.
  const auto floor_index = [](float v, int64_t last) -> int64_t {
    if (!(v >= 0.0f)) return 0;
    if (v >= static_cast<float>(last)) return last;
    return static_cast<int64_t>(v);
  };
  const int64_t x0 = floor_index(x, int64_t{width} - 1);
  const int64_t y0 = floor_index(y, int64_t{height} - 1);
  const int64_t x1 = std::min<int64_t>(x0 + 1, int64_t{width} - 1);
  const int64_t y1 = std::min<int64_t>(y0 + 1, int64_t{height} - 1);
  const float fx = std::isnan(x) ? 0.0f : std::clamp(x - static_cast<float>(x0), 0.0f, 1.0f);
  const float fy = std::isnan(y) ? 0.0f : std::clamp(y - static_cast<float>(y0), 0.0f, 1.0f);
  static constexpr uint8_t kZero[4] = {0, 0, 0, 0};
  const auto at = [&](int64_t px, int64_t py) -> const uint8_t* {
    const uint64_t offset = (static_cast<uint64_t>(py) * width + static_cast<uint64_t>(px)) * 4;
    return offset + 4 <= bgra.size() ? bgra.data() + offset : kZero;
  };
  const uint8_t* p00 = at(x0, y0);
  const uint8_t* p10 = at(x1, y0);
  const uint8_t* p01 = at(x0, y1);
  const uint8_t* p11 = at(x1, y1);
  std::array<uint8_t, 4> out{};
  for (int c = 0; c < 4; ++c) {
    const float top = static_cast<float>(p00[c]) * (1.0f - fx) + static_cast<float>(p10[c]) * fx;
    const float bottom = static_cast<float>(p01[c]) * (1.0f - fx) + static_cast<float>(p11[c]) * fx;
    out[c] = num::to_byte(top * (1.0f - fy) + bottom * fy);
  }
  return out;
}

// Straight-alpha source-over of the colour src[0..2] at `alpha` onto the
// pixel `dst`: nothing below 0.001, a plain copy when nearly opaque or when
// the destination is clear, else colours mixed (truncated) and alpha rounded.
inline void blend_straight_over(uint8_t* d, const uint8_t* s, uint8_t alpha) {
  const float v = static_cast<float>(alpha) / 255.0f;
  if (v <= 0.001f) return;
  if (v >= 0.999f || d[3] == 0) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = alpha;
    return;
  }
  const float y = static_cast<float>(d[3]) / 255.0f;
  const float x = 1.0f - v;
  const float z = v + x * y;
  if (z <= 0.001f) {
    d[0] = d[1] = d[2] = d[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    const float mixed = (v * static_cast<float>(s[c]) + x * y * static_cast<float>(d[c])) / z;
    d[c] = mixed >= 255.0f ? 255 : static_cast<uint8_t>(mixed);  // mixed >= 0: truncation
  }
  d[3] = num::to_byte(z * 255.0f);
}

// Draws the visible overlays, in list order, into the width x height shot,
// at `output_scale` (preview width / full width; 1 for outputs). Nothing
// happens with `skip`; `full_opacity` draws every overlay opaque.
void composite_image_overlays(std::span<uint8_t> bgra, uint32_t width, uint32_t height,
                              std::span<const ShotImageOverlay> overlays, bool skip, bool full_opacity,
                              float output_scale);

}  // namespace shot_image_overlay

}  // namespace orvel_app

namespace orvel_core {

template <>
struct EnumWords<orvel_app::ImageBlend> {
  static constexpr std::array<std::string_view, 2> words{"normal", "difference"};
};

}  // namespace orvel_core
