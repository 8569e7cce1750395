// The edit model of a recording: everything that decides how one output
// frame is composed from the screen image, the camera image and the recorded
// cursor and clicks.
//
// A plain value: it owns all its lists and texts, copies deeply and has no
// identity. A default-constructed `EditDecision` holds the defaults every
// builder starts from. The scene evaluation reads it for one moment.
//
// Times are milliseconds from the start of the recording. Fractions are of
// the screen image (0..1); pixel values are output pixels; colours are texts
// "#RRGGBB".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/document/background_style.hpp"
#include "app/scene/camera_layout.hpp"
#include "app/scene/source_crop.hpp"
#include "app/scene/timed_overlay.hpp"
#include "app/scene/transform3d.hpp"
#include "core/timeline.hpp"

namespace orvel_app::scene {

// The look of the cursor, one byte 0..9; each selects one of the
// compositor's cursor shapes (`cursor_shader_shape`).
enum class CursorStyle : uint8_t {
  Arrow = 0,
  Dot = 1,
  ArrowAlt = 2,  // drawn as the arrow
  Crosshair = 3,
  Ring = 4,
  RingAlt = 5,  // drawn as the ring
  Hand = 6,
  TextBeam = 7,
  LargeDot = 8,
  RoundedSquare = 9,
};

// The compositor's shape number of a cursor style; a byte above 9 draws the
// arrow.
uint8_t cursor_shader_shape(CursorStyle style);

struct CursorSettings {
  std::string color = "#8B7CF6";
  float size = 4.0f;           // size factor: drawn size x 22 px, clamped 14..64
  float click_effect = 0.35f;  // click pulse strength 0..1; at or below 0.005 clicks are not shown
  uint32_t idle_hide_ms = 0;   // hide when the last sample is older; 0 never hides
  bool visible = true;         // cursor and clicks are drawn
  bool smooth = true;          // positions are interpolated between samples
  CursorStyle style = CursorStyle::Arrow;

  friend bool operator==(const CursorSettings&, const CursorSettings&) = default;
};

// The shape of the camera picture-in-picture, stored 0..4 (5 = absent).
enum class PipShape : uint8_t { Wide, Standard, Portrait, Square, Circle };

// Width / height: wide 16/9, standard 4/3, portrait 3/4, square and circle 1.
float pip_shape_aspect(PipShape shape);

// The corner of the default-corner placement, one byte 0..3.
enum class PipCorner : uint8_t { BottomRight, BottomLeft, TopRight, TopLeft };

// The anchor code of a corner (bottom right 7, bottom left 5, top right 2,
// top left 0); none for a byte outside 0..3.
std::optional<uint8_t> pip_corner_anchor(PipCorner corner);

// The camera at one of eight anchors: 0 top-left, 1 top-centre, 2 top-right,
// 3 middle-left, 4 middle-right, 5 bottom-left, 6 bottom-centre,
// 7 bottom-right.
struct PipAnchor {
  uint8_t code = 7;
  friend bool operator==(const PipAnchor&, const PipAnchor&) = default;
};

// The camera's centre at fractions of the output.
struct PipFree {
  float x = 0.5f;
  float y = 0.5f;
  friend bool operator==(const PipFree&, const PipFree&) = default;
};

// The camera at the anchor of the corner setting that applies.
struct PipDefaultCorner {
  friend bool operator==(const PipDefaultCorner&, const PipDefaultCorner&) = default;
};

using PipPlacement = std::variant<PipDefaultCorner, PipAnchor, PipFree>;

struct PipSettings {
  std::string border_color = "#FFFFFF";
  PipPlacement placement;       // where the camera sits outside every `PipSegment`
  float size = 0.22f;           // width as a fraction of the output width, clamped 0.12..0.55
  float border_width = 2.5f;    // px, clamped 0.5..16
  float corner_radius = 10.0f;  // px; ignored when round
  float shadow = 0.45f;         // drop shadow strength 0..1
  bool round = false;           // older marking of a circular camera; wins over `shape`
  bool mirror = false;          // mirrored horizontally
  bool border = true;
  bool remove_background = false;  // the camera's backdrop is keyed out
  PipCorner corner = PipCorner::BottomRight;
  std::optional<PipShape> shape;  // absent: circle when `round`, else standard
  uint8_t border_style = 0;       // dash pattern of the border, an `OverlayStrokeStyle` value 0..6

  // The shape that applies: `shape`, or when absent circle with `round` set
  // and standard without.
  PipShape effective_shape() const;
  // Width / height of the camera.
  float aspect() const { return pip_shape_aspect(effective_shape()); }
  // Drawn with fully rounded ends: the shape is circle or `round` is set.
  bool is_round() const { return round || effective_shape() == PipShape::Circle; }

  friend bool operator==(const PipSettings&, const PipSettings&) = default;
};

// The camera placement of a time span.
struct PipSegment {
  PipPlacement placement;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  // The corner of a default-corner placement; a byte outside 0..3 makes the
  // segment fall back to the placement of `PipSettings`.
  PipCorner corner = PipCorner::BottomRight;

  // start <= t < end.
  bool covers(uint64_t t) const { return start_ms <= t && t < end_ms; }
  friend bool operator==(const PipSegment&, const PipSegment&) = default;
};

// The caption look. Only `enabled` is read by the compositor.
struct CaptionsStyle {
  std::string font = "Helvetica";
  std::string color = "#FFFFFF";
  std::string background_color = "#16161A";
  float size = 16.0f;
  float background_opacity = 0.7f;
  bool enabled = false;
  bool uppercase = false;
  uint8_t max_lines = 2;

  friend bool operator==(const CaptionsStyle&, const CaptionsStyle&) = default;
};

// The keystroke HUD look; carried for the editor, read by nothing here.
struct KeystrokeStyle {
  std::string color = "#FFFFFF";
  std::string background_color = "#000000";
  std::string font = "SF Pro";
  float scale = 1.0f;
  uint32_t linger_ms = 600;
  uint8_t position = 0;
  uint8_t show_modifiers = 1;
  uint8_t theme = 0;
  uint8_t max_keys = 4;

  friend bool operator==(const KeystrokeStyle&, const KeystrokeStyle&) = default;
};

struct EditDecision {
  std::vector<PipSegment> pip_segments;                     // camera placement over time
  std::vector<orvel_core::ZoomSegment> zoom_segments;       // zoom moves, sorted by start
  std::vector<TimedOverlay> overlays;                       // annotation layers over time
  std::vector<CameraLayoutSegment> camera_layout_segments;  // camera layouts over time
  std::vector<Transform3dSegment> transform3d_segments;     // 3D moves of the screen card
  BackgroundStyle background;
  CursorSettings cursor;
  PipSettings pip;
  CaptionsStyle captions;
  KeystrokeStyle keystrokes;
  // Easing of zoom ramps: 0 smootherstep, 1 smoothstep, 2 cubic ease-out.
  uint8_t zoom_easing = 1;
  // The zoom is a round magnifying glass over the uncropped frame.
  bool glass_loupe = false;
  bool cursor_trail = false;        // a short trail behind a moving cursor
  bool screen_motion_blur = false;  // blur along the pan of the zoom
  bool zoom_motion_blur = false;    // radial blur while the zoom scale changes
  SourceCrop source_crop;
  // Every zoom segment counts; when false only those marked `included`.
  bool use_all_zoom_segments = true;
  CameraLayoutMode default_layout_mode = CameraLayoutMode::Overlay;  // outside every layout segment
  SplitArrangement default_split = SplitArrangement::CameraLeft;

  friend bool operator==(const EditDecision&, const EditDecision&) = default;
};

// The camera placement at `t`: the placement of the first `PipSegment` (list
// order) that covers `t`, else that of `PipSettings`. A default-corner
// placement comes back as the anchor of the corner that applies; a covering
// segment whose corner is invalid counts as no segment.
PipPlacement pip_placement_at(const EditDecision& decision, uint64_t t);

}  // namespace orvel_app::scene
