// The per-frame record of the compositor: everything the main pass needs for
// one output frame besides the images. The scene evaluation fills it once per
// frame; the main pass (render/main_pass.hpp) reads it for every pixel.
//
// The layout is the one a GPU shader would see for the same declaration
// (float4 members on 16-byte boundaries, ints packed), 800 bytes in all, so a
// record can travel as a plain byte block (`std::memcpy`) between the scene,
// the still engine and stored test fixtures.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace orvel_render {

struct Float2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Float2&, const Float2&) = default;
};

struct alignas(16) Float4 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;
  friend bool operator==(const Float4&, const Float4&) = default;
};

// One annotation overlay slot, drawn on the screen card by the overlay step
// (render/overlays.hpp). Unused slots hold zeros except geo.w = 1.
struct Overlay {
  Float4 geo{0, 0, 0,
             1};      // lines: start xy, end zw; others: centre xy, size zw (px from the card's top-left)
  Float4 look;        // x opacity, y softness or mosaic cell, z roundness, w stroke width or blur radius
  Float4 color;       // rgb tint, w dash kind
  int32_t shape = 0;  // 0 circle, 1 rounded box, 2 box
  int32_t mode = 0;   // 0 fill, 1 dim outside, 2 outline, 3 line/arrow, 4 mosaic, 5 blur, 6 highlighter
  int32_t p0 = 0;     // arrow head style 0..7
  int32_t p1 = 0;     // unused, 0

  friend bool operator==(const Overlay&, const Overlay&) = default;
};

inline constexpr int kMaxOverlays = 8;

struct Uniforms {
  Float2 out_size;      // output width and height in pixels (a band's height for a banded still)
  Float2 pad0;          // x: camera key threshold (0 = no keying); y: device frame kind 0..5
  Float4 bg0;           // background colour, or the gradient's top colour
  Float4 bg1;           // the gradient's bottom colour
  Float4 video_rect;    // screen card x, y, width, height (px)
  Float4 crop_uv;       // part of the screen image on the card: u, v, width, height (fractions)
  Float4 pip_rect;      // camera rectangle x, y, width, height (px)
  Float4 pip_border;    // camera border colour; alpha <= 0.01 means no border
  Float4 cursor_color;  // cursor colour
  Float4 extra;   // x card radius; y shadow 0..1; z cursor size px or a still's canvas scale 1.01..8; w click
                  // progress
  Float4 cursor;  // xy cursor, zw click position (fractions of the screen image)
  Float4 motion;  // xy cursor 16 ms earlier; zw change of the crop origin over those 16 ms
  Float4 motion_extra;  // x zoom scale change; y motion flags (1 trail, 2 screen blur, 4 zoom blur); z border
                        // px; w dash kind
  int32_t bg_fill = 0;  // 0 solid bg0, 1 vertical gradient bg0 -> bg1, 2 background texture
  int32_t has_video = 0;
  int32_t has_camera = 0;
  int32_t pip_round = 0;   // the camera is round (its border dash runs along the angle)
  int32_t pip_mirror = 0;  // mirror the camera image horizontally
  int32_t has_cursor = 0;
  int32_t cursor_kind = 0;    // cursor shape 0..7; anything else draws the pointer
  int32_t overlay_count = 0;  // used `overlays` slots, 0..8
  int32_t tail0 = 0;          // 1: glass loupe mode, the card shows the whole image
  int32_t tail1 = 0;          // camera corner radius px, the bits of a float (`float_bits`)
  int32_t tail2 = 0;          // camera shadow strength 0..1, the bits of a float
  Float4 cinematic;           // x yaw, y pitch (radians), z perspective 0..1, w 1 when the tilt is on
  Float4 keystroke_rect;      // keystroke HUD rectangle; all 0 here
  int32_t has_keystroke = 0;  // 1 draws the HUD texture; 0 here
  int32_t ks_pad0 = 0;
  int32_t ks_pad1 = 0;
  int32_t ks_pad2 = 0;
  Overlay overlays[kMaxOverlays];

  friend bool operator==(const Uniforms&, const Uniforms&) = default;
};

// The int fields that carry a float (`tail1`, `tail2`).
inline int32_t float_bits(float v) { return std::bit_cast<int32_t>(v); }
inline float bits_float(int32_t v) { return std::bit_cast<float>(v); }

inline constexpr size_t kUniformsSize = 800;

static_assert(sizeof(Overlay) == 64);
static_assert(sizeof(Uniforms) == kUniformsSize);
static_assert(offsetof(Uniforms, pad0) == 8);
static_assert(offsetof(Uniforms, bg0) == 16);
static_assert(offsetof(Uniforms, video_rect) == 48);
static_assert(offsetof(Uniforms, extra) == 128);
static_assert(offsetof(Uniforms, motion_extra) == 176);
static_assert(offsetof(Uniforms, bg_fill) == 192);
static_assert(offsetof(Uniforms, tail2) == 232);
static_assert(offsetof(Uniforms, cinematic) == 240);
static_assert(offsetof(Uniforms, keystroke_rect) == 256);
static_assert(offsetof(Uniforms, has_keystroke) == 272);
static_assert(offsetof(Uniforms, overlays) == 288);
static_assert(std::is_trivially_copyable_v<Uniforms>);

}  // namespace orvel_render
