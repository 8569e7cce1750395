// The style enumerations of annotation layers and their stored words.
//
// Each enumeration is one byte whose value is the index of its word in the
// table below; the same table is used to read and to write the word in every
// file that stores it (settings, shot packages, presets, history). Words are
// compared exactly: case, underscores and hyphens count.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/enum_words.hpp"
#include "core/json.hpp"

namespace orvel_app {

// The kind of an annotation layer. The order is stored: the document's step
// numbering relies on `Step` being 9.
enum class OverlayMode : uint8_t {
  Mask,
  Highlight,
  Arrow,
  Box,
  Outline,
  Circle,
  Text,
  Mosaic,
  Highlighter,
  Step,
  Blur,
  Pen,
  Magnifier,
};

enum class OverlayHighlightStyle : uint8_t { Rect, Marker, Chisel, Soft, Spotlight };

enum class OverlayMosaicStyle : uint8_t { Classic, Dots, Stripes, Solid, BlurSmooth, BlurSecure };

enum class OverlayShape : uint8_t { Circle, RoundedRect, Rectangle, Square, Ellipse, Polygon };

enum class OverlayStepStyle : uint8_t { Filled, Outline, Square, SquareOutline };

enum class StepNumberFormat : uint8_t { Decimal, UpperAlpha, LowerAlpha, UpperRoman, LowerRoman };

enum class OverlayArrowHead : uint8_t { None, Open, Filled, Both, Stick, Diamond, Circle, Taper };

enum class OverlayPathKind : uint8_t { Straight, Curved };

enum class OverlayStrokeStyle : uint8_t { Solid, Dashed, Dotted, DashDot, LongDash, ShortDash, DashDotDot };

enum class OverlayStrokeMotion : uint8_t { Static, March };

enum class WatermarkAnchor : uint8_t { Tile, TopLeft, TopRight, BottomLeft, BottomRight };

}  // namespace orvel_app

// The word tables, index 0 first (see core/enum_words.hpp).
namespace orvel_core {

template <>
struct EnumWords<orvel_app::OverlayMode> {
  static constexpr std::array<std::string_view, 13> words{
      "mask",   "highlight",   "arrow", "box",  "outline", "circle",   "text",
      "mosaic", "highlighter", "step",  "blur", "pen",     "magnifier"};
};
template <>
struct EnumWords<orvel_app::OverlayHighlightStyle> {
  static constexpr std::array<std::string_view, 5> words{"rect", "marker", "chisel", "soft", "spotlight"};
};
template <>
struct EnumWords<orvel_app::OverlayMosaicStyle> {
  static constexpr std::array<std::string_view, 6> words{"classic", "dots",        "stripes",
                                                         "solid",   "blur_smooth", "blur_secure"};
};
template <>
struct EnumWords<orvel_app::OverlayShape> {
  static constexpr std::array<std::string_view, 6> words{"circle", "rounded_rect", "rectangle",
                                                         "square", "ellipse",      "polygon"};
};
template <>
struct EnumWords<orvel_app::OverlayStepStyle> {
  static constexpr std::array<std::string_view, 4> words{"filled", "outline", "square", "square_outline"};
};
template <>
struct EnumWords<orvel_app::StepNumberFormat> {
  static constexpr std::array<std::string_view, 5> words{"decimal", "upper_alpha", "lower_alpha",
                                                         "upper_roman", "lower_roman"};
};
template <>
struct EnumWords<orvel_app::OverlayArrowHead> {
  static constexpr std::array<std::string_view, 8> words{"none",  "open",    "filled", "both",
                                                         "stick", "diamond", "circle", "taper"};
};
template <>
struct EnumWords<orvel_app::OverlayPathKind> {
  static constexpr std::array<std::string_view, 2> words{"straight", "curved"};
};
template <>
struct EnumWords<orvel_app::OverlayStrokeStyle> {
  static constexpr std::array<std::string_view, 7> words{"solid",     "dashed",     "dotted",      "dash_dot",
                                                         "long_dash", "short_dash", "dash_dot_dot"};
};
template <>
struct EnumWords<orvel_app::OverlayStrokeMotion> {
  static constexpr std::array<std::string_view, 2> words{"static", "march"};
};
template <>
struct EnumWords<orvel_app::WatermarkAnchor> {
  static constexpr std::array<std::string_view, 5> words{"tile", "top_left", "top_right", "bottom_left",
                                                         "bottom_right"};
};

}  // namespace orvel_core

namespace orvel_app {

using orvel_core::parse_word;
using orvel_core::read_enum;
using orvel_core::word;
using orvel_core::words;
using orvel_core::write_enum;

}  // namespace orvel_app
