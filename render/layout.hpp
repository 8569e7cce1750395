// Where things sit in the output picture: the screen card inside the
// background (room for the shadow, padding, aspect preset, device frame and
// alignment), the part of the screen image the card shows (crop and zoom),
// how a 3D pose moves and shrinks the card so that its tilted corners stay in
// the frame, and where the camera picture-in-picture goes.
//
// All geometry is in output pixels (f32), origin top-left, y down.
#pragma once

#include <cstdint>

#include "app/document/background_style.hpp"
#include "app/scene/edit_decision.hpp"
#include "app/scene/geometry.hpp"
#include "app/scene/source_crop.hpp"
#include "app/scene/transform3d.hpp"

namespace orvel_render::layout {

using orvel_app::scene::RectF;

struct FrameLayout {
  RectF video_rect;  // the screen card in the output
  RectF crop_uv;     // the part of the screen image on the card (fractions)
  float radius = 0;  // corner radius of the card, px

  friend bool operator==(const FrameLayout&, const FrameLayout&) = default;
};

// The size of the captured area in the capture's own units (points), when
// known: it only decides the aspect of an `Original` frame. A side of 1 or
// less means unknown.
struct DisplaySize {
  double width = 0;
  double height = 0;
};

// The room a device frame takes around the card, px.
struct Insets {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;

  friend bool operator==(const Insets&, const Insets&) = default;
};

// The insets of device frame `kind` (0 none, 1 mac_window, 2 iphone, 3 ipad,
// 4 chrome, 5 safari; others none) around a card of the given size. The
// compositor draws its chrome with the same numbers.
Insets device_insets(int kind, float card_width, float card_height);

// Card, crop and corner radius for an output of `out_w` x `out_h` showing a
// screen image of `src_w` x `src_h` (sides below 1 count as 1).
FrameLayout layout_frame(uint32_t out_w, uint32_t out_h, uint32_t src_w, uint32_t src_h, DisplaySize display,
                         const orvel_app::BackgroundStyle& bg, orvel_app::scene::Viewport viewport,
                         const orvel_app::scene::SourceCrop& crop);

// The part of the whole screen image shown for a zoom viewport (centre in
// crop-local fractions after remapping) inside a crop. Zoom is at most 20x.
RectF compose_crop_uv(orvel_app::scene::Viewport viewport, const orvel_app::scene::SourceCrop& crop);

// The background with shadow, padding and corner radius raised in
// proportion to the tilt of `pose`; unchanged for a flat pose.
orvel_app::BackgroundStyle cinematic_stage(const orvel_app::BackgroundStyle& bg,
                                           const orvel_app::scene::Pose3d& pose);

// The scale (0.35..1) that keeps the projected corners of a card tilted by
// `pose` inside the card's own untilted box.
float cinematic_fit_scale(const orvel_app::scene::Pose3d& pose);

// The card moved and resized for `pose` in an output of `out_w` x `out_h`:
// shrunk to fit its tilt, scaled about its centre, shifted by the offsets (a
// positive offset_y moves it up).
RectF cinematic_place_card(RectF card, const orvel_app::scene::Pose3d& pose, float out_w, float out_h);

// The camera rectangle for `placement` (a default-corner placement uses the
// corner of `pip`), 16 px from the output's edges.
RectF pip_rect(uint32_t out_w, uint32_t out_h, const orvel_app::scene::PipSettings& pip,
               const orvel_app::scene::PipPlacement& placement);

}  // namespace orvel_render::layout
