#include "app/scene/source_crop.hpp"

#include <algorithm>

#include "app/util/scalar.hpp"

namespace orvel_app::scene {
namespace {

// Below this a stored side counts as no cut at all.
constexpr float kNoCut = 0.0005f;

// Shrinks the two sides of an axis in proportion until they leave the
// minimum visible.
void share_excess(float& a, float& b) {
  const float sum = a + b;
  if (sum <= SourceCrop::kMaxCut) return;
  const float excess = sum - SourceCrop::kMaxCut;
  const float total = std::max(sum, 0.001f);
  a = std::max(a - a * excess / total, 0.0f);
  b = std::max(b - b * excess / total, 0.0f);
}

}  // namespace

SourceCrop::Normalized SourceCrop::normalized() const {
  Normalized n{clampf(left, 0.0f, kMaxCut), clampf(top, 0.0f, kMaxCut), clampf(right, 0.0f, kMaxCut),
               clampf(bottom, 0.0f, kMaxCut)};
  share_excess(n.left, n.right);
  share_excess(n.top, n.bottom);
  n.visible_width = std::max(1.0f - n.left - n.right, kMinVisible);
  n.visible_height = std::max(1.0f - n.top - n.bottom, kMinVisible);
  return n;
}

bool SourceCrop::is_none() const {
  // Written as "not above" so that a NaN side counts as no cut, as it reads.
  return !(left > kNoCut) && !(top > kNoCut) && !(right > kNoCut) && !(bottom > kNoCut);
}

RectF SourceCrop::map_local_uv(RectF local) const {
  const Normalized n = normalized();
  return {n.left + n.visible_width * local.x, n.top + n.visible_height * local.y, n.visible_width * local.w,
          n.visible_height * local.h};
}

Viewport SourceCrop::remap_viewport(Viewport v) const {
  if (is_none()) return v;
  const Normalized n = normalized();
  v.x = clampd((v.x - n.left) / n.visible_width, 0.0, 1.0, 0.5);
  v.y = clampd((v.y - n.top) / n.visible_height, 0.0, 1.0, 0.5);
  return v;
}

}  // namespace orvel_app::scene
