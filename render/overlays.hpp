// The overlay step of the main pass: up to eight annotation overlays drawn
// on the screen card (lines and arrows with seven head styles, filled
// shapes, outlines, a dimming spotlight, mosaic, blur and a highlighter), as
// described by the `overlays` slots of a `Uniforms` record.
//
// Use: build one `OverlayStep` per frame from the record, then for each
// pixel on the card call `apply` with the colour so far, the pixel's
// (untilted) card position and a way to sample the screen there (the main
// pass's `sample_video`, which mosaic and blur read).
//
// `OverlayStep` computes each slot's constants once and skips a slot at a
// pixel that lies outside the slot's reach, where its coverage is exactly
// 0; `apply_overlays` is the plain per-pixel reference without either, and
// tests hold the two equal.
//
// SIMD: the per-slot shape distances are independent across pixels of a
// row; eight lanes of `sd_segment` / `sd_round_box` with the coverage curve
// would pay off for wide outlines and the spotlight, which cover the card.
#pragma once

#include <cstdint>

#include "render/pass_math.hpp"
#include "render/uniforms.hpp"

namespace orvel_render {

// A borrowed callable that samples the screen image at an untilted card
// pixel; cheap to copy, valid while the callable lives.
struct VideoSampler {
  const void* ctx = nullptr;
  Rgba (*fn)(const void*, Vec2) = nullptr;

  Rgba operator()(Vec2 card_pixel) const { return fn(ctx, card_pixel); }

  template <class F>
  static VideoSampler of(const F& f) {
    return {&f, [](const void* c, Vec2 p) -> Rgba { return (*static_cast<const F*>(c))(p); }};
  }
};

// Shader modes of an overlay slot.
enum class OverlayShaderMode : int32_t {
  Fill = 0,
  DimOutside = 1,
  Outline = 2,
  Line = 3,
  Mosaic = 4,
  Blur = 5,
  Highlighter = 6,
};

// Distance to the segment a-b.
float sd_segment(Vec2 p, Vec2 a, Vec2 b);
// Exact signed distance to the triangle a, b, c (either winding), negative inside.
float sd_triangle(Vec2 p, Vec2 a, Vec2 b, Vec2 c);
// |p.x - c.x| + |p.y - c.y| - r.
float sd_diamond(Vec2 p, Vec2 c, float r);

// The per-pixel reference: every slot in order, nothing precomputed or
// skipped. `p` is the pixel on the untilted card, in output pixels.
Rgba apply_overlays(const Uniforms& u, Rgba colour, Vec2 p, VideoSampler sample_video);

class OverlayStep {
 public:
  // Reads the card origin (`video_rect`) and the first
  // min(`overlay_count`, 8) slots of `u`.
  explicit OverlayStep(const Uniforms& u);

  // No slot to draw: `apply` returns its colour unchanged.
  bool empty() const { return count_ == 0; }

  // The colour after every slot, equal to `apply_overlays`.
  Rgba apply(Rgba colour, Vec2 p, VideoSampler sample_video) const;

 private:
  struct Slot {
    Overlay o;
    // Reach: outside [x0, x1] x [y0, y1] the slot changes nothing.
    // A spotlight (dim outside) reaches everywhere.
    float x0, y0, x1, y1;
    bool everywhere;
  };

  Vec2 origin_;    // the card's top-left corner, video_rect xy
  int count_ = 0;  // slots in use
  Slot slots_[kMaxOverlays];
};

}  // namespace orvel_render
