// The transition pass: blends two finished frames of the same size for a
// scene change (crossfade, fades through black or white, slides, drifting
// fades, a zoom fade and a blur fade).
//
// The still engine prepares it with the main pass; nothing in the
// application draws with it yet, but its arithmetic is fixed here so that
// transitions look the same wherever they are introduced.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "render/main_pass.hpp"
#include "render/pass_math.hpp"
#include "render/uniforms.hpp"

namespace orvel_render {

enum class MixMode : int32_t {
  Crossfade = 0,
  FadeBlack = 1,
  FadeWhite = 2,
  SlideLeft = 3,
  SlideRight = 4,
  FadeIn = 5,
  FadeOut = 6,
  FadeUp = 7,
  FadeDown = 8,
  FadeLeft = 9,
  FadeRight = 10,
  FadeZoom = 11,
  FadeBlur = 12,
};

// The record of the pass; any other `mode` value is a crossfade.
struct MixUniforms {
  int32_t mode = 0;
  float progress = 0.0f;  // 0 shows frame a, 1 frame b; limited to 0..1
  Float2 out_size;        // pixels

  friend bool operator==(const MixUniforms&, const MixUniforms&) = default;
};
static_assert(sizeof(MixUniforms) == 16);

// The name of a mode ("crossfade", "fadeblack", ... "fadeblur"), and back.
std::string_view mix_mode_name(MixMode mode);
std::optional<MixMode> mix_mode_from_name(std::string_view name);

// The colour of the pixel whose centre is at `pixel`, from frames `a` and
// `b` (sampled bilinearly, edges clamped).
Rgba fs_mix(const MixUniforms& u, const ImageView& a, const ImageView& b, Vec2 pixel);

// The whole frame into `out`, rows split across the shared work pool.
void fs_mix_frame(const MixUniforms& u, const ImageView& a, const ImageView& b, Target out);

// The same on the calling thread, for comparison.
void fs_mix_frame_serial(const MixUniforms& u, const ImageView& a, const ImageView& b, Target out);

}  // namespace orvel_render
