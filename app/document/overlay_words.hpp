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

// The word table of an enumeration, index 0 first. Specialised below for
// every enumeration of this header.
template <class E>
struct EnumWords;

template <>
struct EnumWords<OverlayMode> {
  static constexpr std::array<std::string_view, 13> list{
      "mask",   "highlight",   "arrow", "box",  "outline", "circle",   "text",
      "mosaic", "highlighter", "step",  "blur", "pen",     "magnifier"};
};
template <>
struct EnumWords<OverlayHighlightStyle> {
  static constexpr std::array<std::string_view, 5> list{"rect", "marker", "chisel", "soft", "spotlight"};
};
template <>
struct EnumWords<OverlayMosaicStyle> {
  static constexpr std::array<std::string_view, 6> list{"classic", "dots",        "stripes",
                                                        "solid",   "blur_smooth", "blur_secure"};
};
template <>
struct EnumWords<OverlayShape> {
  static constexpr std::array<std::string_view, 6> list{"circle", "rounded_rect", "rectangle",
                                                        "square", "ellipse",      "polygon"};
};
template <>
struct EnumWords<OverlayStepStyle> {
  static constexpr std::array<std::string_view, 4> list{"filled", "outline", "square", "square_outline"};
};
template <>
struct EnumWords<StepNumberFormat> {
  static constexpr std::array<std::string_view, 5> list{"decimal", "upper_alpha", "lower_alpha",
                                                        "upper_roman", "lower_roman"};
};
template <>
struct EnumWords<OverlayArrowHead> {
  static constexpr std::array<std::string_view, 8> list{"none",  "open",    "filled", "both",
                                                        "stick", "diamond", "circle", "taper"};
};
template <>
struct EnumWords<OverlayPathKind> {
  static constexpr std::array<std::string_view, 2> list{"straight", "curved"};
};
template <>
struct EnumWords<OverlayStrokeStyle> {
  static constexpr std::array<std::string_view, 7> list{"solid",     "dashed",     "dotted",      "dash_dot",
                                                        "long_dash", "short_dash", "dash_dot_dot"};
};
template <>
struct EnumWords<OverlayStrokeMotion> {
  static constexpr std::array<std::string_view, 2> list{"static", "march"};
};
template <>
struct EnumWords<WatermarkAnchor> {
  static constexpr std::array<std::string_view, 5> list{"tile", "top_left", "top_right", "bottom_left",
                                                        "bottom_right"};
};

// The words of `E`, index 0 first.
template <class E>
constexpr std::span<const std::string_view> words() {
  return EnumWords<E>::list;
}

// The stored word of a value. A byte outside the table (only possible through
// a cast) gives the first word, so a written file always reads back.
template <class E>
constexpr std::string_view word(E value) {
  const auto list = words<E>();
  const auto index = static_cast<size_t>(value);
  return index < list.size() ? list[index] : list[0];
}

// The value of an exact word; any other word is the unknown-variant error
// listing the table's words.
template <class E>
orvel_core::json::Result<E> parse_word(std::string_view text) {
  const auto list = words<E>();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return static_cast<E>(i);
  }
  return std::unexpected(orvel_core::json::unknown_variant(text, list, {}));
}

// Reads a value from its JSON form: the word as a string, or the unit-variant
// object {"word": null}.
template <class E>
orvel_core::json::Result<E> read_enum(const orvel_core::json::Value& v) {
  auto index = orvel_core::json::read_word(v, words<E>());
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// Writes the word as a JSON string at the writer's current position.
template <class E>
void write_enum(orvel_core::json::Writer& w, E value) {
  w.string(word(value));
}

}  // namespace orvel_app
