// A user-defined colour gradient: the custom fill of a background.
//
// The stops keep the order in which they were added; everything that reads
// colours sorts them by position first, so the editor can hand out stable
// indices while the user drags stops past each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel_app::scene {

enum class GradientSpread : uint8_t { Linear, Radial };

// "Linear" or "Radial", as shown to users and used in cache keys.
std::string_view display_name(GradientSpread spread);

struct GradientStop {
  std::string color;  // "#RRGGBB" or "#RRGGBBAA"
  float at = 0.0f;    // position 0..1

  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct CustomGradient {
  // The editor never adds a stop beyond this many; a stored gradient may hold more.
  static constexpr size_t kMaxStops = 6;
  // The colour of a gradient without stops.
  static constexpr std::string_view kEmptyColor = "#888888";
  // The end colours of a gradient without stops.
  static constexpr std::string_view kEmptyEndColor = "#1C1C1E";

  std::vector<GradientStop> stops;
  float angle = 180.0f;  // direction of a linear gradient, degrees
  float cx = 0.5f;       // centre of a radial gradient, fractions
  float cy = 0.5f;
  float size = 1.0f;  // extent of a radial gradient
  GradientSpread spread = GradientSpread::Linear;

  // Two stops, `first` at 0 and `second` at 1; linear, angle 180, centre
  // (0.5, 0.5), size 1.
  static CustomGradient from_pair(std::string_view first, std::string_view second);

  // Copies of the stops with positions limited to 0..1 (NaN reads as 0),
  // sorted by position; equal positions keep their stored order.
  std::vector<GradientStop> sorted_stops() const;

  // The colour at position `x` (limited to 0..1): the end colours outside
  // the stops, a mix of the two neighbouring stops between them, "#888888"
  // without stops.
  std::string color_at(float x) const;

  // Appends a stop at `x` (limited to 0.02..0.98) coloured as the gradient
  // is there, and returns its index. A full gradient gets no stop: the
  // index of the stop nearest to `x` (the first of equally near ones).
  size_t insert_stop_at(float x);

  // Appends a stop in the middle of the widest gap between stops neighbouring
  // by position, with the half-way mix of their colours; with fewer than two
  // stops a white one at 0.5. Returns its index; a full gradient gets no
  // stop: the last index.
  size_t add_stop();

  // The colours of the first and the last stop by position, which a
  // background keeps as its `color` and `color2`; "#1C1C1E" twice without
  // stops.
  std::pair<std::string, std::string> sync_ends() const;

  // "Linear|180|0.50|0.50|1.00|#1C1C1E@0.000,#3A2A6A@1.000": spread, angle,
  // centre, size and every stop in stored order. Equal keys bake equal images.
  std::string bake_key() const;

  friend bool operator==(const CustomGradient&, const CustomGradient&) = default;
};

}  // namespace orvel_app::scene
