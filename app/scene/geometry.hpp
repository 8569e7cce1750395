// Rectangles and the zoom viewport shared by the scene model, the frame
// layout and the compositor.
#pragma once

namespace orvel_app::scene {

// An axis-aligned rectangle: top-left corner, width and height. Units are the
// caller's (output pixels, or fractions of an image).
struct RectF {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  friend bool operator==(const RectF&, const RectF&) = default;
};

// The part of the screen image a zoom shows: its centre as fractions of the
// image and the magnification (1 = no zoom).
struct Viewport {
  double x = 0.5;
  double y = 0.5;
  double scale = 1.0;

  static constexpr Viewport neutral() { return {}; }
  friend bool operator==(const Viewport&, const Viewport&) = default;
};

}  // namespace orvel_app::scene
