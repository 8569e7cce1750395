// An editor on a plain 1000 x 500 shot laid out in a canvas of the same
// size, so that view pixels and image pixels coincide, with helpers that
// drive it the way the window forwards pointer events.
#pragma once

#include <memory>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/gestures.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/selection.hpp"

namespace drawing_test {

using namespace orvel_app;
using namespace orvel_app::annotate;

inline BaseImage plain_shot(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4, 0xF0);
  BaseImage img;
  img.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  img.width = w;
  img.height = h;
  img.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return img;
}

inline std::unique_ptr<EditorModel> laid_out_editor(uint32_t w = 1000, uint32_t h = 500) {
  auto m = std::make_unique<EditorModel>(OpeningShot{plain_shot(w, h), std::nullopt, false}, EditorSetup{});
  m->refresh_display_image(kDisplayBudgetFit, false);
  m->canvas_bounds.record(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h));
  return m;
}

inline PointerInput at(float x, float y, Modifiers mods = {}, int clicks = 1) {
  return PointerInput{{x, y}, mods, clicks};
}

// Press, move through `path`, release at the last point.
inline void drag(EditorModel& m, std::vector<ViewPoint> path, Modifiers mods = {}) {
  canvas_press(m, at(path.front().x, path.front().y, mods));
  for (size_t i = 1; i < path.size(); ++i) canvas_move(m, at(path[i].x, path[i].y, mods));
  canvas_release(m, at(path.back().x, path.back().y, mods));
}

// A box layer on the image pixel rectangle (x0, y0)-(x1, y1), added as the
// document does it.
inline size_t add_box(EditorModel& m, float x0, float y0, float x1, float y1,
                      OverlayMode mode = OverlayMode::Box) {
  DrawnLayerStyle style;
  style.mode = mode;
  const float w = static_cast<float>(m.shot.width), h = static_cast<float>(m.shot.height);
  return add_drawn_layer(m.doc, mode, "#FF0000", style, {x0 / w, y0 / h}, {x1 / w, y1 / h}, w, h, 4.0f);
}

}  // namespace drawing_test
