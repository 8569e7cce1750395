#include "app/annotate/opening.hpp"

#include <algorithm>
#include <utility>

namespace orvel_app::annotate {

OpeningResult prepare_opening(const BaseImage& shot, const std::function<BaseImage(BaseImage)>& trim,
                              uint32_t budget) {
  OpeningResult r;
  r.budget = budget;
  BaseImage base = shot;
  if (trim && shot.complete()) {
    BaseImage t = trim(shot);
    if (t.pixels != shot.pixels && t.complete()) {
      base = t;
      r.trimmed = std::move(t);
    }
  }
  if (base.complete() && display_needs_scaling(base.width, base.height, budget)) {
    r.display = scale_for_display(*base.pixels, base.width, base.height, budget);
  }
  return r;
}

uint64_t begin_opening(EditorModel& m) {
  const uint32_t budget = m.budget_for_zoom(1.0f);
  if (!display_needs_scaling(m.shot.width, m.shot.height, budget)) {
    m.refresh_display_image(budget, false);
    return m.display_generation;
  }
  // Nothing is shown until the scaled image arrives.
  m.display_budget = budget;
  m.display_image.reset();
  m.compose_preview.reset();
  m.compose_dirty = false;
  m.mark(kDirtyView);
  return ++m.display_generation;
}

bool install_opening(EditorModel& m, uint64_t generation, OpeningResult result) {
  if (generation != m.display_generation) return false;
  if (result.trimmed) {
    m.shot = std::move(*result.trimmed);
    if (m.captures.size() == 1) {
      CanvasCapture c;
      c.image = m.shot.pixels;
      c.capture_rect = m.shot.rect;
      c.id = m.captures.front().id;
      c.width = std::max<uint32_t>(m.shot.width, 1);
      c.height = std::max<uint32_t>(m.shot.height, 1);
      m.captures = {std::move(c)};
    }
    m.initial_captures = m.captures;
    m.initial_image = m.shot.pixels;
    m.initial_size = {m.shot.width, m.shot.height};
    m.initial_rect = m.shot.rect;
    m.mark(kDirtyLayers | kDirtyCanvas | kDirtyView);
  }
  const uint32_t budget = m.budget_for_zoom(m.zoom);
  if (result.display && result.budget == budget)
    return m.install_display(generation, std::move(*result.display));
  // What fits the budget is shown as it is; a result made for another
  // screen's density is made again for this one.
  if (result.trimmed || result.budget != budget) m.refresh_display_image(budget, false);
  m.notify();
  return true;
}

}  // namespace orvel_app::annotate
