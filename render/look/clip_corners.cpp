#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "render/look/compose.hpp"

namespace orvel_render::shot_background {

void clip_corner_rows(uint8_t* rows, uint32_t W, uint32_t H, uint32_t first, uint32_t end, float radius) {
  if (rows == nullptr || W < 2 || H < 2) return;
  end = std::min(end, H);
  float r = std::isnan(radius) ? 0.0f : std::max(radius, 0.0f);
  if (r < 0.5f) return;
  r = std::min(r, static_cast<float>(std::min(W, H)) / 2.0f);
  const auto n = static_cast<uint32_t>(std::ceil(r));
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const float dx = r - static_cast<float>(i) - 0.5f;
      const float dy = r - static_cast<float>(j) - 0.5f;
      if (dx * dx + dy * dy <= r * r) continue;
      for (const auto& [x, y] : {std::pair{i, j}, {W - 1 - i, j}, {i, H - 1 - j}, {W - 1 - i, H - 1 - j}}) {
        if (y >= first && y < end) std::memset(rows + (size_t{y - first} * W + x) * 4, 0, 4);
      }
    }
  }
}

void clip_corners(std::span<uint8_t> bgra, uint32_t W, uint32_t H, float radius) {
  if (W < 2 || H < 2 || bgra.size() < uint64_t{W} * H * 4) return;
  clip_corner_rows(bgra.data(), W, H, 0, H, radius);
}

}  // namespace orvel_render::shot_background
