// The crop of the screen image in the edit model.
//
// Each side is the share of the image cut away there. Stored values are kept
// as the user set them; every reader goes through `normalized`, so at least
// 8 % of the image stays visible in each direction whatever is stored.
#pragma once

#include "app/scene/geometry.hpp"

namespace orvel_app::scene {

struct SourceCrop {
  // The most any one side, or both sides of an axis together, may cut away.
  static constexpr float kMaxCut = 0.92f;
  // The least share of the image that stays visible along an axis.
  static constexpr float kMinVisible = 0.08f;

  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;

  struct Normalized {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float visible_width = 1.0f;   // share of the image's width that shows
    float visible_height = 1.0f;  // share of the image's height that shows
  };

  // Each side limited to 0..0.92 (NaN reads as 0); when the two sides of an
  // axis add up to more than 0.92, each gives up its share of the excess.
  Normalized normalized() const;

  // True when no stored side exceeds 0.0005: the crop is left out entirely.
  bool is_none() const;

  // A rectangle in crop-local fractions as fractions of the whole image.
  RectF map_local_uv(RectF local) const;

  // The viewport with its centre moved into crop-local fractions (limited to
  // 0..1); the scale is kept. Without a crop the viewport is returned as is.
  Viewport remap_viewport(Viewport v) const;

  friend bool operator==(const SourceCrop&, const SourceCrop&) = default;
};

}  // namespace orvel_app::scene
