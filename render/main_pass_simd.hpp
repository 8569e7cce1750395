// The vector rows of the main pass: the frames a still look draws (a
// background, the card tilted or flat with its rounded outline and shadow, the
// screen image on it, and nothing else) shaded 4 (SSE4.1) or 8 (AVX2) pixels
// at a time. Every operation is the scalar `MainPass::shade`'s own, in the
// same order and in single precision with no fused multiply-add, so the bytes
// are the scalar path's exactly; the frames they do not cover stay scalar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "render/pass_math.hpp"

namespace orvel_render::simd {

// What the vector rows read of a frame, all derived once by `MainPass`.
struct RowShape {
  Vec2 out_size;
  bool bg_texture = false;  // sample `background` per pixel; else the row's colour
  ImageView background;
  ImageView video;
  bool has_video = false;
  bool tilt = false;
  Vec2 card_origin, card_size, card_half, card_centre;
  float card_radius = 0;
  // The quad inverse: corner a, edges e and f, g = a - b + c - d, cross(g, f)
  // and cross(e, f).
  Vec2 qa, qe, qf, qg;
  float qk2 = 0, qef = 0;
  Vec2 chrome_centre, chrome_half;
  float chrome_radius = 0;
  bool shadow_on = false;
  Vec2 shadow_offset;
  float shadow_feather = 0;
  float shadow_weight = 0;
  Vec2 crop_origin, crop_size;
};

enum class Isa { None, Sse41, Avx2 };

// The widest instruction set this processor runs.
Isa best_isa();

// Shades the pixels of row `y` (centre py = y + 0.5) from column `first` on
// into `row` (the whole row), a whole number of vector widths before `end`,
// and returns the column it stopped at; `row_bg` is the row's background
// colour when the background is not a texture. The caller shades the rest.
// With `backdrop` (the row's background as bytes, whole row) the background
// is read from it instead of computed, and where the card is opaque and
// covers all of a vector's pixels the screen image is sampled in fixed point:
// each within a step of a byte of the computed one, for the live preview.
// Vectors wholly outside the columns `card` (where the card's outline and its
// feather cannot reach, `MainPass::card_reach`) are shaded as the shadow
// alone, with the same bytes.
size_t shade_row_sse41(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t first, size_t end,
                       const uint8_t* backdrop = nullptr, std::pair<size_t, size_t> card = {0, SIZE_MAX});
size_t shade_row_avx2(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t first, size_t end,
                      const uint8_t* backdrop = nullptr, std::pair<size_t, size_t> card = {0, SIZE_MAX});

// The same for the background alone (`MainPass::background_at`), from column 0.
size_t background_row_sse41(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t width);
size_t background_row_avx2(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t width);

}  // namespace orvel_render::simd
