#include "ui/windows/record_pickers/geometry.hpp"

#include <algorithm>
#include <cmath>

#include "ui/windows/picker_base/selection_geometry.hpp"

namespace orvel_ui::windows::record_pickers {

using shot_area_picker::round_i32;
using shot_area_picker::round_u32;

PickRect area_from_drag(QPointF origin, QPointF a, QPointF b) {
  const QPointF ga = origin + a;
  const QPointF gb = origin + b;
  PickRect r;
  r.x = round_i32(std::min(ga.x(), gb.x()));
  r.y = round_i32(std::min(ga.y(), gb.y()));
  r.width = round_u32(std::abs(ga.x() - gb.x()));
  r.height = round_u32(std::abs(ga.y() - gb.y()));
  return r;
}

bool large_enough(const PickRect& r) { return r.width >= kMinAreaWidth && r.height >= kMinAreaHeight; }

double controls_row_top(double top, double height, double viewport_height) {
  const double below = top + height + 12;
  if (below + 44 > viewport_height - 8) return std::max(top - 52, 8.0);
  return below;
}

QRect guide_window_rect(const PickRect& r, bool flush) {
  const int64_t m = flush ? 0 : 4;
  auto side = [m](uint32_t v) { return int(std::clamp<int64_t>(int64_t{v} + 2 * m, 8, 1 << 24)); };
  return QRect(int(r.x - m), int(r.y - m), side(r.width), side(r.height));
}

std::optional<uint64_t> window_at(const std::vector<orvel_capture::WindowInfo>& windows, double px,
                                  double py) {
  const orvel_capture::WindowInfo* best = nullptr;
  for (const auto& w : windows) {
    if (!(px >= w.x && py >= w.y && px < w.x + w.width && py < w.y + w.height)) continue;
    if (best == nullptr || w.z < best->z ||
        (w.z == best->z && uint64_t{w.width} * w.height < uint64_t{best->width} * best->height)) {
      best = &w;
    }
  }
  return best ? std::optional<uint64_t>(best->id) : std::nullopt;
}

std::array<QRectF, 4> dim_bands(const QRectF& hole, double vw, double vh) {
  const double l = std::clamp(hole.left(), 0.0, vw);
  const double t = std::clamp(hole.top(), 0.0, vh);
  const double r = std::clamp(hole.left() + hole.width(), 0.0, vw);
  const double b = std::clamp(hole.top() + hole.height(), 0.0, vh);
  return {QRectF(0, 0, vw, std::max(t, 0.0)), QRectF(0, b, vw, std::max(vh - b, 0.0)),
          QRectF(0, t, std::max(l, 0.0), std::max(b - t, 0.0)),
          QRectF(r, t, std::max(vw - r, 0.0), std::max(b - t, 0.0))};
}

}  // namespace orvel_ui::windows::record_pickers
