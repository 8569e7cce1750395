// Small forms that several stored files share: the capture rectangle, the
// output size pair and the shot-mode words, with their field writers and
// value readers.
//
//   CaptureRect   {"x": 0.0, "y": 0.0, "width": 1.0, "height": 1.0}; read also
//                 from [x, y, width, height]
//   out_size      null or [width, height] (unsigned 32-bit pixels)
//   ShotMode      "display", "window", "area", "scrolling"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/capture_rect.hpp"
#include "core/enum_words.hpp"
#include "core/json.hpp"

namespace orvel_core {

// How a screenshot was taken.
enum class ShotMode : uint8_t { Display, Window, Area, Scrolling };

// Read and written through word(), parse_word() and read_enum() of
// core/enum_words.hpp; spelled exactly ("Display" is not a word).
template <>
struct EnumWords<ShotMode> {
  static constexpr std::array<std::string_view, 4> words{"display", "window", "area", "scrolling"};
};

// An output size in pixels.
struct OutSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const OutSize&, const OutSize&) = default;
};

// The object form of a rectangle, as the next value of `w`. A coordinate that
// is not finite is written as 0.0, so the file stays readable.
void serialize_capture_rect(json::Writer& w, const orvel_base::CaptureRect& rect);

// Field writers: the key and its value, inside an object being written.
void serialize_mode_field(json::Writer& w, ShotMode mode);  // "mode": "area"
// "capture_rect": null or the object form; a rectangle with a coordinate that
// is not finite has no readable form and is written as null (none).
void serialize_capture_rect_field(json::Writer& w, const std::optional<orvel_base::CaptureRect>& rect);
void serialize_out_size_field(json::Writer& w,
                              const std::optional<OutSize>& size);  // "out_size": null or [w, h]

// Value readers. A rectangle: null (none), an object with all four keys (a
// key given twice is an error; other keys are skipped), or an array of four
// numbers in the order x, y, width, height.
json::Result<std::optional<orvel_base::CaptureRect>> deserialize_capture_rect_opt(const json::Value& v);
// An output size: null (none) or an array of exactly two u32 numbers.
json::Result<std::optional<OutSize>> deserialize_out_size(const json::Value& v);

}  // namespace orvel_core
