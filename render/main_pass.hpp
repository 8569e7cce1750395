// The main compositing pass: one output frame drawn from a `Uniforms` record
// and up to four images, every pixel independently, in this order:
// background (colour, vertical gradient or image), the card's shadow, the
// device chrome, the screen card (cropped, zoomed, optionally tilted in 3D
// and motion-blurred), the glass loupe, the annotation overlays, the click
// ripple, the cursor, the camera picture-in-picture (keyed, bordered, with
// its shadow) and the keystroke HUD.
//
// Pixel coordinates are output pixels with pixel centres at half-integers;
// colours are straight RGBA 0..1 and are written as straight BGRA bytes.
//
// Entry points:
// - `fs_main_frame` draws a whole frame, rows split across the shared work
//   pool. This is what the still engine calls.
// - `MainPass` holds what is derived from the record once per frame and
//   shades single pixels; the overlay step (render/overlays.hpp) reads the
//   card geometry and samples the screen through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "render/main_pass_simd.hpp"
#include "render/overlays.hpp"
#include "render/pass_math.hpp"
#include "render/uniforms.hpp"

namespace orvel_render {

// The texture slots of the pass. Any slot left empty samples as one opaque
// black pixel.
struct Textures {
  ImageView video;       // slot 0: the screen image
  ImageView camera;      // slot 1: the camera image
  ImageView background;  // slot 2: the background image, stretched over the output
  ImageView keystroke;   // slot 4: the keystroke HUD image
};

// Where a frame is drawn: BGRA rows `stride` bytes apart (at least 4 x width).
struct Target {
  uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
};

// Where a pixel falls on the screen card.
struct CardHit {
  Vec2 uv;           // position on the card, 0..1 across it
  Vec2 card_pixel;   // the same as an untilted output pixel
  float inside = 0;  // soft coverage of the card's rounded outline
};

// The inverse of the bilinear map of a quadrilateral (the tilted card):
// output pixel to (u, v) on the card.
class QuadInverse {
 public:
  void set(Vec2 a, Vec2 b, Vec2 c, Vec2 d);
  Vec2 operator()(Vec2 p) const;

 private:
  friend class MainPass;  // hands the terms to the vector rows
  Vec2 a_, e_, f_, g_;    // corner a, edges b - a and d - a, and a - b + c - d
  float k2_ = 0;          // cross(g, f)
  float ef_ = 0;          // cross(e, f)
};

class MainPass {
 public:
  // Derives the per-frame state. The record and the images must outlive the
  // pass.
  MainPass(const Uniforms& u, const Textures& textures);

  // The colour of the pixel whose centre is at `pixel`.
  Rgba shade(Vec2 pixel) const;

  const Uniforms& uniforms() const { return u_; }
  const Textures& textures() const { return tex_; }

  // The untilted screen card.
  Vec2 card_origin() const { return card_origin_; }
  Vec2 card_size() const { return card_size_; }
  bool tilted() const { return tilt_; }
  bool loupe() const { return loupe_; }
  // Camera and screen meet edge to edge and are drawn as one card.
  bool split_joined() const { return split_joined_; }

  // The screen image at an untilted card pixel: through the crop (or whole in
  // loupe mode), with the motion blur taps when the record asks for them.
  Rgba sample_video(Vec2 card_pixel) const;
  // Where a point of the screen image (fractions) appears in the output.
  Vec2 source_to_pixel(Vec2 s) const;
  CardHit map_card(Vec2 pixel) const;

  // The frame as the vector rows read it, when they can draw it: a still
  // look (background, card, shadow, screen image) without camera, cursor,
  // click, loupe, motion blur, device frame, overlays or keystroke HUD, with
  // images whose byte offsets fit 32 bits.
  bool vector_shape(simd::RowShape& s) const;
  // The background alone at `pixel`.
  Rgba background_at(Vec2 pixel) const { return background(pixel); }
  // For a frame `vector_shape` takes: the columns [first, second) of the row
  // whose centres lie at `py` that the card, its outline's feather and its
  // shadow can touch; every other pixel of the row is the background alone.
  // Conservative by a pixel on each side. With `card`, the columns the card
  // and its outline's feather alone can touch go there (empty when none):
  // beyond them only the shadow shows.
  std::pair<size_t, size_t> card_reach(float py, size_t width,
                                       std::pair<size_t, size_t>* card = nullptr) const;

 private:
  Rgba background(Vec2 pixel) const;
  float combined_card_cover(Vec2 pixel) const;
  Rgba device_chrome(Rgba c, Vec2 card_pixel, float in_chrome) const;
  Rgba glass_loupe(Rgba c, Vec2 card_pixel) const;
  Rgba click(Rgba c, Vec2 pixel) const;
  Rgba cursor(Rgba c, Vec2 pixel) const;
  float cursor_mask(Vec2 p) const;
  Rgba pip(Rgba c, Vec2 pixel) const;
  Rgba keystroke(Rgba c, Vec2 pixel) const;

  const Uniforms& u_;
  const Textures& tex_;
  Vec2 out_size_;            // out_size, at least 1
  Vec2 card_origin_;         // video_rect xy
  Vec2 card_size_;           // video_rect zw, at least 1
  Vec2 card_half_;           // card_size_ / 2
  Vec2 card_centre_;         // card_origin_ + card_half_
  float card_radius_ = 0;    // corner radius of the card's outline (0 when split-joined)
  float screen_radius_ = 0;  // the card's own radius, even when split-joined
  bool tilt_ = false;        // cinematic.w >= 0.5
  bool loupe_ = false;       // tail0 == 1
  Vec2 corners_[4];          // the tilted card's corners, clockwise from top-left
  QuadInverse quad_;         // output pixel to card (u, v) for the tilted card
  Vec2 crop_origin_;         // crop_uv xy
  Vec2 crop_size_;           // crop_uv zw
  int frame_kind_ = 0;       // device frame kind 0..5
  float inset_top_ = 0, inset_right_ = 0, inset_bottom_ = 0, inset_left_ = 0;  // device frame insets, px
  Vec2 chrome_centre_;              // centre of the chrome box (or the joined union)
  Vec2 chrome_half_;                // half size of the chrome box
  float chrome_radius_ = 0;         // corner radius of the chrome box
  bool split_joined_ = false;       // camera and card drawn as one card
  Vec2 union_centre_, union_half_;  // card and camera together, when split-joined
  float union_radius_ = 0;          // the joined outline's corner radius
  bool shadow_on_ = false;          // extra.y > 0.02
  Vec2 shadow_offset_;              // where the shadow's box sits relative to the chrome box
  float shadow_feather_ = 0;        // its softness, px
  float shadow_weight_ = 0;         // its darkness at full cover
  int blur_flags_ = 0;              // 2 screen blur, 4 zoom blur; 0 when the blur cannot show
  bool trail_ = false;              // cursor trail flag
  bool trail_shown_ = false;        // the trail flag and a move of more than 1.5 px
  Vec2 click_px_;                   // the click's centre in the output
  Vec2 cursor_px_;                  // the cursor's hot spot in the output
  Vec2 trail_delta_;                // its move over the last 16 ms, px
  Float4 cursor_box_;               // centre xy and half size zw of what the cursor and its trail can touch
  Vec2 pip_origin_, pip_size_, pip_half_, pip_centre_;  // the camera rectangle (size at least 1)
  float pip_radius_ = 0;                                // its corner radius (0 when joined)
  float pip_shadow_ = 0;                                // its shadow strength 0..1
  Rgba key_backdrop_;                                   // mean camera colour at its four corners, for keying
  float cam_aspect_ratio_ = 1;                          // (camera image aspect) / (pip rectangle aspect)
  OverlayStep overlays_;                                // the annotation overlay slots
};

// How a frame's pixels are shaded: the best the processor runs, one pixel at
// a time, or the SSE4.1 or AVX2 rows (where the frame allows them). Every
// path gives the same bytes.
enum class PassPath { Auto, Scalar, Sse41, Avx2 };

// True when this processor runs `path`.
bool pass_path_supported(PassPath path);

// Draws the whole frame into `out`: `shade` at every pixel centre, rows split
// across the shared work pool. Colours are rounded to the nearest byte. A
// path the processor lacks draws as Scalar.
void fs_main_frame(const Uniforms& u, const Textures& textures, Target out, PassPath path = PassPath::Auto);

// The same on the calling thread only, one pixel after another: the
// reference the threaded path is checked against.
void fs_main_frame_serial(const Uniforms& u, const Textures& textures, Target out);

// The background alone of every pixel of the frame (what `fs_main_frame`
// draws where no card, shadow or other layer reaches).
void fs_background_frame(const Uniforms& u, const Textures& textures, Target out);

// The live look preview's frame: `fs_main_frame`, but in each row only the
// columns the card and its shadow can reach (`MainPass::card_reach`) are
// shaded; the rest are copied from `backdrop`, this frame's
// `fs_background_frame`, which stays valid while only the card moves.
// Where the card reaches, the vector rows read the background from the
// backdrop's bytes instead of computing it. Frames `vector_shape` does not
// take are drawn whole. The bytes are within a step of the whole frame's,
// but for pixels that the tilted card's inverse mapping would fold back onto
// the card from far outside its outline. With `reached` (one entry a row),
// each row's shaded columns [first, end) are written there: every other
// pixel is the backdrop's.
void fs_main_frame_on_backdrop(const Uniforms& u, const Textures& textures, Target out,
                               const uint8_t* backdrop, size_t backdrop_stride,
                               std::pair<uint32_t, uint32_t>* reached = nullptr);

// `fs_main_frame` with the pixels of columns [hole_x0, hole_x1) of rows
// [hole_y0, hole_y1) left as they are: the caller's to fill (the inside of
// an opaque card drawn unscaled is the screen image itself).
void fs_main_frame_around(const Uniforms& u, const Textures& textures, Target out, uint32_t hole_x0,
                          uint32_t hole_y0, uint32_t hole_x1, uint32_t hole_y1);

// Rows [first, end) of the width x height frame `fs_main_frame_around` draws
// with that hole (`fs_main_frame`'s with an empty one), the same bytes, on the
// calling thread alone: frame row `first` at `rows`, the next ones `stride`
// bytes apart. For a caller that works through a frame a band of rows at a
// time on threads of its own.
void fs_main_rows_around(const Uniforms& u, const Textures& textures, uint32_t width, uint32_t height,
                         uint32_t first, uint32_t end, uint8_t* rows, size_t stride, uint32_t hole_x0 = 0,
                         uint32_t hole_y0 = 0, uint32_t hole_x1 = 0, uint32_t hole_y1 = 0);

// A straight colour as BGRA bytes, each channel saturated and rounded.
void store_bgra(Rgba c, uint8_t* px);

}  // namespace orvel_render
