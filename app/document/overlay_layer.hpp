// One annotation layer of a screenshot document: a box, an arrow, a pen
// stroke, a text, a numbered step, a mosaic or blur patch, a highlighter mark,
// a magnifier or a dimming mask.
//
// The layer is plain data: the editor creates and edits it, the package
// writer stores it, the rasteriser and the scene draw `clamped` copies of it.
// Its kind (`OverlayMode`) is not part of the record; it travels beside it.
//
// Coordinates are normalised to the canvas (x a fraction of its width, y of
// its height); lengths named "px" are pixels of the full-resolution image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/document/overlay_words.hpp"

namespace orvel_app {

// A normalised point: x then y.
using OverlayPoint = std::array<float, 2>;

namespace overlay {

// The value a stored layer takes for a number it leaves out. `clamped` and
// the package writer put it in place of a value that is not finite, so that
// no NaN or infinity reaches the geometry, the pixel code or a saved file.
inline constexpr OverlayPoint kDefaultCenter{0.5f, 0.5f};
inline constexpr float kDefaultSize = 0.36f;
inline constexpr float kDefaultAspect = 1.0f;
inline constexpr float kDefaultOpacity = 0.55f;
inline constexpr float kDefaultFeather = 0.0f;
inline constexpr float kDefaultRound = 0.16f;
inline constexpr float kDefaultStrokePx = 8.0f;
// The widest stroke a layer keeps, and the narrower one of a step marker: the
// layer a drag shows and the one its release adds are cut to the same width.
inline constexpr float kMaxStrokePx = 192.0f;
inline constexpr float kMaxStepStrokePx = 64.0f;
inline constexpr float kDefaultRotate = 0.0f;
inline constexpr float kDefaultStrokeSpeed = 0.45f;
inline constexpr float kDefaultMosaicCell = 0.0f;
inline constexpr OverlayPoint kDefaultFrom{0.22f, 0.52f};
inline constexpr OverlayPoint kDefaultTo{0.72f, 0.32f};
// The range a layer's size and aspect are kept in: wide enough for any box
// drawn on the largest canvas, a few pixels to four canvas widths on either
// axis, so a box is drawn and saved as the hand made it; the box's sides
// are held at a least number of pixels where it is measured.
inline constexpr float kLeastSize = 0.0004f;
inline constexpr float kMostSize = 1.0f;
inline constexpr float kLeastAspect = 0.0001f;
inline constexpr float kMostAspect = 10000.0f;
// A coordinate of a stroke point has no default of its own.
inline constexpr float kDefaultPointCoordinate = 0.0f;

// `v`, or `fallback` when `v` is NaN or infinite.
constexpr float finite_or(float v, float fallback) {
  return v - v == 0.0f ? v : fallback;  // false exactly for NaN and the infinities
}
constexpr OverlayPoint finite_or(OverlayPoint p, OverlayPoint fallback) {
  return {finite_or(p[0], fallback[0]), finite_or(p[1], fallback[1])};
}

}  // namespace overlay

// An opaque 8-bit RGB colour or transparent, held as one 32-bit word:
// 0xRRGGBB for a colour; 0x1000000 and every value above it is transparent.
class OverlayColor {
 public:
  static constexpr uint32_t kTransparentWord = 0x1000000;

  constexpr OverlayColor() = default;  // black
  constexpr explicit OverlayColor(uint32_t word) : word_(word) {}
  static constexpr OverlayColor rgb(uint8_t r, uint8_t g, uint8_t b) {
    return OverlayColor((uint32_t{r} << 16) | (uint32_t{g} << 8) | b);
  }
  static constexpr OverlayColor transparent() { return OverlayColor(kTransparentWord); }

  // Lenient colour text: trimmed; "transparent" or "#00000000" in any case;
  // otherwise any number of leading "#" and exactly 3 or 6 hex digits.
  // Anything else gives none.
  static std::optional<OverlayColor> parse(std::string_view text);

  // "#RRGGBB" in upper case, or "#00000000" for transparent.
  std::string to_hex() const;

  constexpr uint32_t word() const { return word_; }
  constexpr bool is_transparent() const { return word_ >= kTransparentWord; }
  // Channels of an opaque colour; transparent reads as black.
  constexpr uint8_t red() const { return is_transparent() ? 0 : static_cast<uint8_t>(word_ >> 16); }
  constexpr uint8_t green() const { return is_transparent() ? 0 : static_cast<uint8_t>(word_ >> 8); }
  constexpr uint8_t blue() const { return is_transparent() ? 0 : static_cast<uint8_t>(word_); }

  // Every transparent word is the same colour.
  friend constexpr bool operator==(OverlayColor a, OverlayColor b) {
    return a.is_transparent() ? b.is_transparent() : a.word_ == b.word_;
  }

 private:
  uint32_t word_ = 0;
};

// The rarely used fields of a layer, kept apart so that most layers stay
// small. A layer without this record reads as if it held these defaults.
struct OverlayContent {
  std::string text;                  // text of text and step layers; the label of a step
  std::string font;                  // font family; empty means the rasteriser's default
  std::vector<OverlayPoint> points;  // curve knots of an arrow, or a pen stroke
  std::optional<float> text_size;    // px
  std::optional<OverlayColor> text_bg_color;
  std::optional<OverlayColor> text_color;  // when it differs from the layer colour
  std::optional<float> text_bg_radius_px;
  std::optional<float> blur_radius;  // px; also the surroundings' blur of a spotlight
  std::optional<float> magnify;
  OverlayPoint from = overlay::kDefaultFrom;  // start of arrow and line layers
  OverlayPoint to = overlay::kDefaultTo;      // end of arrow and line layers
  std::optional<OverlayPoint> text_tail;      // tip of a text box's tail
  float mosaic_cell = 0.0f;                   // px; 0 or less picks the cell size automatically
  bool text_bold = false;
  bool step_custom = false;  // label typed by the user; renumbering leaves it alone
  OverlayStepStyle step_style = OverlayStepStyle::Filled;
  OverlayHighlightStyle highlight_style = OverlayHighlightStyle::Rect;
  OverlayMosaicStyle mosaic_style = OverlayMosaicStyle::Classic;

  friend bool operator==(const OverlayContent&, const OverlayContent&) = default;
};

class OverlayLayer {
 public:
  bool enabled = true;
  OverlayShape shape = OverlayShape::Rectangle;
  OverlayPoint center{0.5f, 0.5f};
  float size = 0.24f;   // width / canvas width; for the circle shape, diameter / shorter side
  float aspect = 1.0f;  // height / width
  float opacity = 1.0f;
  float feather = 0.0f;
  float round = 0.0f;
  OverlayColor color;
  float stroke_px = 4.0f;
  uint8_t polygon_sides = 6;
  float rotate = 0.0f;  // degrees
  bool dashed = false;  // older marking of a dashed stroke; see stroke_style
  OverlayStrokeStyle stroke_style = OverlayStrokeStyle::Solid;
  OverlayArrowHead arrow_head = OverlayArrowHead::Open;
  bool both_ends = false;
  OverlayPathKind path_kind = OverlayPathKind::Straight;
  OverlayStrokeMotion stroke_motion = OverlayStrokeMotion::Static;
  bool stroke_reverse = false;
  bool stroke_loop = true;
  float stroke_speed = 0.45f;
  uint32_t fade_in_ms = 0;
  uint32_t fade_out_ms = 0;

  // A layer with the common values and neutral per-kind values; real layers
  // start from `for_mode`.
  OverlayLayer() = default;
  OverlayLayer(const OverlayLayer& other);
  OverlayLayer& operator=(const OverlayLayer& other);
  OverlayLayer(OverlayLayer&&) noexcept = default;
  OverlayLayer& operator=(OverlayLayer&&) noexcept = default;
  ~OverlayLayer() = default;

  // A new layer with the defaults of an annotation kind.
  static OverlayLayer for_mode(OverlayMode mode);

  // A copy with every value in its valid range. A value that is not finite
  // becomes the field's stored default (an absent optional value for the
  // optional ones; 0 for a stroke point's coordinate), and a set mosaic cell
  // is at least 1 pixel, so the copy is safe to draw.
  OverlayLayer clamped() const&;
  OverlayLayer clamped() &&;

  bool has_content() const { return content_ != nullptr; }
  // The content record, or the shared default record when the layer has none.
  const OverlayContent& content() const;
  // The content record, created with the defaults when absent.
  OverlayContent& content_mut();

  // Field by field; a layer without content differs from one with content.
  friend bool operator==(const OverlayLayer& a, const OverlayLayer& b);

 private:
  void clamp_in_place();

  std::unique_ptr<OverlayContent> content_;  // absent for most layers
};

// Calls `f` on every position of a layer that moves with it: the centre and,
// when it has a content record, the arrow ends, the bubble tail and the
// stroke points.
template <class F>
void for_each_position(OverlayLayer& layer, F&& f) {
  f(layer.center);
  if (!layer.has_content()) return;
  OverlayContent& c = layer.content_mut();
  f(c.from);
  f(c.to);
  if (c.text_tail) f(*c.text_tail);
  for (OverlayPoint& p : c.points) f(p);
}

// The step label text for the number `n` (below 1 counts as 1): decimal,
// bijective base-26 letters (1 A, 26 Z, 27 AA), or Roman numerals up to 3999.
std::string format_step_number(StepNumberFormat format, uint32_t n);

// The label of a step layer moved by `step` positions (+1 or -1 from the
// document and the editor): dotted numbers move their last part; Roman
// numerals, letters of one case and trailing numbers count on; other text
// gets a "2" appended for a forward move. Never fails.
std::string shift_step_label(std::string_view label, StepNumberFormat format, int32_t step);

namespace overlay {

// Maximum characters (Unicode scalar values) of a layer's text.
inline constexpr size_t kMaxOverlayTextChars = 200;
// Maximum characters of a step label.
inline constexpr size_t kMaxStepLabelChars = 12;

// A typed step label without white space and control characters, cut to its
// first 12 characters. Bytes that are not UTF-8 are dropped.
std::string sanitize_step_label(std::string_view text);

// Cuts `text` after its 200th character; shorter text is left alone.
std::string& truncate_overlay_text(std::string& text);

}  // namespace overlay

}  // namespace orvel_app
