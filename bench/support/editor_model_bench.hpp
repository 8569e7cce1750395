// What the annotate editor's benchmarks share without a window: an editor's
// model on a shot's pixels, and the figures' statistics.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/annotate/editor_model.hpp"

namespace editor_bench {

using Clock = std::chrono::steady_clock;

// The `p` quantile of `v` (0.5: the median).
inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

inline double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// An editor's model, without a window, on the w x h BGRA pixels `px`.
inline std::unique_ptr<orvel_app::annotate::EditorModel> model_of(std::vector<uint8_t> px, uint32_t w,
                                                                  uint32_t h) {
  orvel_app::annotate::BaseImage shot;
  shot.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  shot.width = w;
  shot.height = h;
  shot.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return std::make_unique<orvel_app::annotate::EditorModel>(
      orvel_app::annotate::OpeningShot{shot, std::nullopt, false}, orvel_app::annotate::EditorSetup{});
}

}  // namespace editor_bench
