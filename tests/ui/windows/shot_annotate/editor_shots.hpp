// The pictures the editor's tests open: a shot painted pixel by pixel, the
// pattern in which every pixel differs, one flat colour, and a light page
// with bands for the gallery's pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ui/windows/shot_record/captured_shot.hpp"

namespace editor_test {

using orvel_ui::windows::CapturedShot;

// A w x h shot at the origin whose pixel (x, y) `paint` writes as BGRA
// (opaque unless it writes the alpha too).
template <class Paint>
CapturedShot painted_shot(uint32_t w, uint32_t h, Paint paint) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (size_t{y} * w + x) * 4;
      p[3] = 255;
      paint(x, y, p);
    }
  }
  CapturedShot s;
  s.pixels = orvel_ui::windows::share_pixels(std::move(px));
  s.width = w;
  s.height = h;
  s.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return s;
}

// A shot whose every pixel differs: blue from x, green from y, red from both.
inline CapturedShot pattern_shot(uint32_t w, uint32_t h) {
  return painted_shot(w, h, [&](uint32_t x, uint32_t y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x * 255 / std::max<uint32_t>(w - 1, 1));
    p[1] = static_cast<uint8_t>(y * 255 / std::max<uint32_t>(h - 1, 1));
    p[2] = static_cast<uint8_t>((x / 40 + y / 40) % 2 ? 220 : 30);
  });
}

// One grey all over (some panel pictures have it see-through, `alpha`).
inline CapturedShot grey_shot(uint32_t w, uint32_t h, uint8_t grey, uint8_t alpha = 255) {
  return painted_shot(w, h, [&](uint32_t, uint32_t, uint8_t* p) {
    p[0] = p[1] = p[2] = grey;
    p[3] = alpha;
  });
}

// A light page with a darker band every third 60 px row, lighter to the
// right; `tint` makes a second capture look different from the first.
inline CapturedShot banded_shot(uint32_t w, uint32_t h, uint8_t tint = 0) {
  return painted_shot(w, h, [&](uint32_t x, uint32_t y, uint8_t* p) {
    const bool band = (y / 60) % 3 == 0;
    p[0] = static_cast<uint8_t>(band ? 240 : 250 - x * 40 / w);
    p[1] = static_cast<uint8_t>(band ? 236 - tint : 246);
    p[2] = static_cast<uint8_t>(band ? 230 : 248 - tint);
  });
}

}  // namespace editor_test
