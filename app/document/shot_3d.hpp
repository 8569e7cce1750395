// The 3D tilt of a shot's look and the effects that go with it: roll of the
// capture, a mirrored reflection below the tilted capture and a depth of
// field that blurs by distance from a focus point.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/enum_words.hpp"

namespace orvel_app {

// The shape of out-of-focus blur.
enum class BokehShape : uint8_t { Circle, Hexagon, Anamorphic };

// The built-in looks of the 3D panel; `Flat` means no 3D at all.
enum class Shot3dPreset : uint8_t { Flat, Hero, Overhead, Side, Corridor };

// The tilt of the capture and the virtual camera looking at it. Defaults are
// those a stored block supplies for keys it leaves out.
struct Shot3d {
  float yaw_deg = 0.0f;    // turn about the vertical axis
  float pitch_deg = 0.0f;  // tilt about the horizontal axis
  float roll_deg = 0.0f;   // turn in the image plane
  float height = 0.0f;     // lift above the background, 0..1
  float focal_mm = 50.0f;
  float aperture = 8.0f;  // f-number; depth of field only below 7.4
  float focus_x = 0.5f;   // focus point on the capture, 0..1 from the left
  float focus_y = 0.5f;   // 0..1 from the top
  BokehShape bokeh = BokehShape::Circle;
  float shadow = 0.4f;  // the stored form's default strength
  float reflection = 0.0f;
  float offset_x = 0.0f;  // shift on the canvas, fraction
  float offset_y = 0.0f;

  // A copy with every value held to its range; `bokeh` is copied. A value
  // that is not a number takes its default.
  Shot3d clamped() const;

  // The first built-in look whose yaw, pitch, focal length and height this
  // one is close to; roll, aperture, focus, shadow, reflection, offsets and
  // bokeh may differ.
  std::optional<Shot3dPreset> matching_preset() const;

  // The look a preset applies; none for `Flat`.
  static std::optional<Shot3d> from_preset(Shot3dPreset preset);

  friend bool operator==(const Shot3d&, const Shot3d&) = default;
};

namespace shot_3d {

// The panel's chip for a preset: element id and message id of its label.
std::string_view preset_element_id(Shot3dPreset preset);
std::string_view preset_label_key(Shot3dPreset preset);

struct Point {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Point&, const Point&) = default;
};

// The capture as drawn on the canvas: top-left, top-right, bottom-right,
// bottom-left. A point with capture coordinates (u, v) lies at
// p0 + u (p1 - p0) + v (p3 - p0) + u v (p0 - p1 + p2 - p3).
using Quad = std::array<Point, 4>;

// The point of `quad` at capture coordinates (u, v).
Point forward_bilinear(const Quad& quad, float u, float v);

// The capture coordinates (u, v), both in 0..1, of point `p` inside `quad`;
// none outside it or for a degenerate quad.
std::optional<Point> inverse_bilinear(Point p, const Quad& quad);

// `inverse_bilinear` for many points of one quad: what depends only on the
// quad is worked out once. Gives the same answers.
class QuadInverse {
 public:
  explicit QuadInverse(const Quad& quad);
  // False (and `out` untouched) when the point is not inside the quad.
  bool solve(float x, float y, Point& out) const;
  // `solve` of the points (x[k], y) for k < n: inside[k] is its answer and
  // out[k] its coordinates (untouched when outside). With `vector`, four
  // points at a time where the processor can; the same numbers either way.
  void solve_row(const float* x, float y, size_t n, Point* out, bool* inside, bool vector = true) const;

 private:
  double p0x_, p0y_;  // the quad's first corner
  double ex_, ey_;    // p3 - p0
  double fx_, fy_;    // p1 - p0
  double gx_, gy_;    // p0 - p1 + p2 - p3
  double k2_;         // cross(G, E): the quadratic's leading coefficient
  double k1_base_;    // cross(F, E): the part of k1 that does not depend on the point
};

// Blur scales and radius factor of a bokeh shape.
struct BokehProfile {
  float horizontal = 1.0f;
  float vertical = 1.0f;
  float radius_factor = 1.0f;
};
BokehProfile bokeh_profile(BokehShape shape);

// Yaw and pitch of the composer's pose, in radians.
struct PoseAngles {
  float yaw = 0.0f;
  float pitch = 0.0f;
};
PoseAngles pose_angles(const Shot3d& look);

// Horizontal and vertical box radii of the depth-of-field blur; none when the
// aperture draws no depth of field.
struct DofRadii {
  uint32_t rx = 1;
  uint32_t ry = 1;
};
std::optional<DofRadii> dof_radii(const Shot3d& look);

// The pixel of a packed BGRA image at (x, y), mixed bilinearly from its four
// neighbours; transparent outside 0..w-1 x 0..h-1. `bgra` holds w x h pixels.
std::array<uint8_t, 4> sample_bilinear_clear(const uint8_t* bgra, uint32_t w, uint32_t h, float x, float y);

// The image turned by `degrees` (clockwise on screen) about its centre, at
// the same size: corners that leave are cut off, corners that enter are
// transparent. Below 0.15 degrees, or for a buffer shorter than the image, a
// plain copy.
std::vector<uint8_t> roll_bgra(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, float degrees);

// The height in rows of the reflection below a quad whose bottom edge is
// `bottom_edge` long, on a canvas `canvas_h` high; none when the canvas is too
// low for the smallest reflection (12 rows within 0.42 of the height).
std::optional<float> reflection_height(float strength, float bottom_edge, uint32_t canvas_h);

// Mirrors everything above the quad's bottom edge downward about that edge,
// fading out over the reflection height: each column about the edge's height
// there (beyond its ends, the nearer corner's), so only pixels below the
// edge change and a slanted card's reflection starts right under it.
void apply_reflection(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad,
                      float strength);

// Blurs the canvas by depth: pixels at the focus depth stay sharp, pixels
// farther in front or behind (and everything outside the quad, set behind
// the capture) blend toward a box-blurred copy.
void apply_dof(std::span<uint8_t> canvas, uint32_t width, uint32_t height, const Quad& quad, PoseAngles pose,
               const Shot3d& look);

// Draws a capture (packed BGRA, src_w x src_h) into `quad` of the canvas:
// each canvas pixel whose centre lies inside the quad takes the capture's
// bilinear sample at its capture coordinates, composited over the canvas with
// straight alpha. Rows are split across the work pool.
void warp_into_quad(std::span<uint8_t> canvas, uint32_t width, uint32_t height, std::span<const uint8_t> src,
                    uint32_t src_w, uint32_t src_h, const Quad& quad);

// One pass of the running-sum box blur: each output pixel is the mean
// (rounded down) of the 2r + 1 pixels around it along rows (horizontal) or
// columns, ends repeated. `src` and `dst` are distinct w x h images.
void box_blur_pass(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t width, uint32_t height,
                   uint32_t radius, bool horizontal);

}  // namespace shot_3d

}  // namespace orvel_app

namespace orvel_core {

template <>
struct EnumWords<orvel_app::BokehShape> {
  static constexpr std::array<std::string_view, 3> words{"circle", "hexagon", "anamorphic"};
};

}  // namespace orvel_core
