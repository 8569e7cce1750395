#include "app/document/custom_gradient.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/document/colors.hpp"
#include "app/util/scalar.hpp"

namespace orvel_app::scene {
namespace {

// Inserted and added stops stay off the very ends, where they would hide
// under the end stops' handles.
constexpr float kInsertMin = 0.02f;
constexpr float kInsertMax = 0.98f;
// Two stops at one position still divide by something.
constexpr float kMinStopGap = 0.00001f;

}  // namespace

std::string_view display_name(GradientSpread spread) {
  return spread == GradientSpread::Radial ? "Radial" : "Linear";
}

CustomGradient CustomGradient::from_pair(std::string_view first, std::string_view second) {
  CustomGradient g;
  g.stops = {{std::string(first), 0.0f}, {std::string(second), 1.0f}};
  return g;
}

std::vector<GradientStop> CustomGradient::sorted_stops() const {
  std::vector<GradientStop> sorted = stops;
  for (GradientStop& s : sorted) s.at = clampf(s.at, 0.0f, 1.0f);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const GradientStop& a, const GradientStop& b) { return a.at < b.at; });
  return sorted;
}

std::string CustomGradient::color_at(float x) const {
  if (stops.empty()) return std::string(kEmptyColor);
  const float pos = clampf(x, 0.0f, 1.0f);
  const std::vector<GradientStop> sorted = sorted_stops();
  if (pos <= sorted.front().at) return sorted.front().color;
  if (pos >= sorted.back().at) return sorted.back().color;
  // pos lies strictly after the first stop, so the stop found has a left neighbour.
  size_t i = 1;
  while (pos > sorted[i].at) ++i;
  const GradientStop& left = sorted[i - 1];
  const GradientStop& right = sorted[i];
  return mix_hex_colors(left.color, right.color, (pos - left.at) / std::max(right.at - left.at, kMinStopGap));
}

size_t CustomGradient::insert_stop_at(float x) {
  if (stops.size() >= kMaxStops) {
    size_t nearest = 0;
    float best = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < stops.size(); ++i) {
      const float d = std::fabs(stops[i].at - x);
      if (d < best) {
        best = d;
        nearest = i;
      }
    }
    return nearest;
  }
  const float pos = clampf(x, kInsertMin, kInsertMax);
  stops.push_back({color_at(pos), pos});
  return stops.size() - 1;
}

size_t CustomGradient::add_stop() {
  if (stops.size() >= kMaxStops) return stops.size() - 1;
  if (stops.size() < 2) {
    stops.push_back({"#FFFFFF", 0.5f});
    return stops.size() - 1;
  }
  const std::vector<GradientStop> sorted = sorted_stops();
  size_t widest = 0;
  for (size_t i = 1; i + 1 < sorted.size(); ++i) {
    if (sorted[i + 1].at - sorted[i].at > sorted[widest + 1].at - sorted[widest].at) widest = i;
  }
  const GradientStop& left = sorted[widest];
  const GradientStop& right = sorted[widest + 1];
  const float middle = clampf((left.at + right.at) * 0.5f, kInsertMin, kInsertMax);
  stops.push_back({mix_hex_colors(left.color, right.color, 0.5f), middle});
  return stops.size() - 1;
}

std::pair<std::string, std::string> CustomGradient::sync_ends() const {
  if (stops.empty()) return {std::string(kEmptyEndColor), std::string(kEmptyEndColor)};
  const std::vector<GradientStop> sorted = sorted_stops();
  return {sorted.front().color, sorted.back().color};
}

std::string CustomGradient::bake_key() const {
  std::string key = fmt::format("{}|{:.0f}|{:.2f}|{:.2f}|{:.2f}|", display_name(spread), angle, cx, cy, size);
  for (size_t i = 0; i < stops.size(); ++i) {
    if (i > 0) key += ',';
    key += fmt::format("{}@{:.3f}", stops[i].color, stops[i].at);
  }
  return key;
}

}  // namespace orvel_app::scene
