// The 3D effects' forms for repeated drawing (the editor's live preview and
// the look composition): scratch buffers kept by the caller, the live
// preview's cheaper depth of field, and a choice of loops for the tests that
// hold the vector loops to the plain ones. The effects themselves are
// `shot_3d::apply_reflection` and `shot_3d::apply_dof`; these forms are the
// same code.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "app/document/shot_3d.hpp"

namespace orvel_app::shot_3d {

// The loops the effects run: the processor's vector instructions where it
// has them, or the plain loops they are checked against. Both give the same
// bytes.
enum class EffectKernels : uint8_t { Best, Plain };

// `apply_reflection` with `band` keeping the rows the mirror reads between
// calls.
void apply_reflection(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad,
                      float strength, std::vector<uint8_t>& band,
                      EffectKernels kernels = EffectKernels::Best);

// The rows [first, end) of the canvas that `apply_reflection` may write;
// empty when it draws nothing.
std::pair<uint32_t, uint32_t> reflection_rows(uint32_t width, uint32_t height, const Quad& quad,
                                              float strength);

// How closely the depth of field follows the depth of the tilted capture:
// solved at every pixel (the outputs), or solved every 8 pixels along a row
// and read from the straight line between, with the lens curve read from a
// table (the editor's live preview; a byte at most one step apart).
enum class DofDetail : uint8_t { Exact, Preview };

// A canvas that is a fixed backdrop but for a few columns of each row (the
// live preview while a 3D slider moves the card: the background stays), and
// what the depth of field keeps of that backdrop from frame to frame: its
// blur and its mix at the amount of the pixels off the capture. Given one,
// `apply_dof` blurs again only the columns the changed ones reach through the
// blur, and copies the rest; the bytes are those of the whole blur.
struct DofBackdrop {
  // Set by the caller before each frame. `pixels` (width x height BGRA, the
  // canvas's size) stays valid and unchanged while `generation` does.
  const uint8_t* pixels = nullptr;
  uint64_t generation = 0;
  // Per canvas row, the columns [first, end) where the canvas may differ
  // from `pixels`; every other pixel of the canvas is the backdrop's.
  std::vector<std::pair<uint32_t, uint32_t>> changed;

  // Kept by `apply_dof`.
  struct Kept {
    bool valid = false;
    uint64_t generation = 0;
    uint32_t width = 0, height = 0, rx = 0, ry = 0;
    std::vector<uint8_t> blur_h;  // the backdrop blurred along rows
    std::vector<uint8_t> blur;    // and then along columns
    std::vector<uint8_t> mixed;   // the backdrop mixed into `blur` at `mixed_amount`
    float mixed_amount = -1.0f;
    bool mixed_valid = false;
    // This frame's blur along rows: `blur_h` but for each row's `spans`.
    std::vector<uint8_t> rows;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
  } kept;
};

// `apply_dof` with `scratch` holding the horizontal blur between calls, and
// with `backdrop` (when given) the blur of a canvas that is mostly a kept
// backdrop. `canvas_scale` is this canvas over the one whose depth of field
// it shows (a preview of a larger output, below 1): the blur's radii shrink
// with it, so that the preview is that output's blur made smaller.
void apply_dof(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad, PoseAngles pose,
               const Shot3d& look, std::vector<uint8_t>& scratch, DofDetail detail = DofDetail::Exact,
               EffectKernels kernels = EffectKernels::Best, DofBackdrop* backdrop = nullptr,
               float canvas_scale = 1.0f);

}  // namespace orvel_app::shot_3d
