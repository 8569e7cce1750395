#include "app/annotate/pending_hiding.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/annotate/selection.hpp"
#include "base/work_pool.hpp"

namespace orvel_app::annotate {

namespace {

using redaction::HidingGrowth;

// The growths' own threads: reading the words of a few lines takes a
// fraction of a second, and a second drag need not wait for the first.
orvel_base::JobPool& growth_pool() {
  static orvel_base::JobPool pool("glimara-hide", 2);
  return pool;
}

LayerList grow(const ShotLayer& drawn, const BaseImage& shot) {
  if (!shot.complete()) return {drawn};
  return redaction::grow_hiding(drawn, *shot.pixels, shot.width, shot.height);
}

bool same_box(const OverlayLayer& a, const OverlayLayer& b) {
  return a.size == b.size && a.aspect == b.aspect && a.rotate == b.rotate && a.shape == b.shape;
}

// The layer of `layers` that the drawn layer has become: itself, else the
// same box restyled (same place), else the same box moved (the nearest).
std::optional<size_t> layer_of(const LayerList& layers, const ShotLayer& drawn) {
  const auto exact = std::find(layers.begin(), layers.end(), drawn);
  if (exact != layers.end()) return static_cast<size_t>(exact - layers.begin());
  std::optional<size_t> best;
  float nearest = INFINITY;
  for (size_t i = 0; i < layers.size(); ++i) {
    const ShotLayer& l = layers[i];
    if (l.mode != OverlayMode::Mosaic || l.group != drawn.group || !same_box(l.layer, drawn.layer)) continue;
    const float d =
        std::hypot(l.layer.center[0] - drawn.layer.center[0], l.layer.center[1] - drawn.layer.center[1]);
    if (d < nearest) nearest = d, best = i;
  }
  return best;
}

// The grown layers laid on `now`, the drawn layer as the document holds it
// now: its style, the growth's boxes moved as far as it was, and a cell or
// blur it was given since kept where it is stronger.
LayerList laid_on(const ShotLayer& drawn, const ShotLayer& now, const LayerList& grown) {
  if (now == drawn) return grown;
  const float du = now.layer.center[0] - drawn.layer.center[0],
              dv = now.layer.center[1] - drawn.layer.center[1];
  const OverlayContent& was = drawn.layer.content();
  const OverlayContent& is = now.layer.content();
  LayerList out;
  for (const ShotLayer& g : grown) {
    ShotLayer piece = now;
    piece.layer.center = {g.layer.center[0] + du, g.layer.center[1] + dv};
    piece.layer.size = g.layer.size;
    piece.layer.aspect = g.layer.aspect;
    OverlayContent& c = piece.layer.content_mut();
    const OverlayContent& gc = g.layer.content();
    c.mosaic_cell =
        is.mosaic_cell != was.mosaic_cell ? std::max(is.mosaic_cell, gc.mosaic_cell) : gc.mosaic_cell;
    c.blur_radius = is.blur_radius != was.blur_radius && is.blur_radius && gc.blur_radius
                        ? std::max(*is.blur_radius, *gc.blur_radius)
                        : gc.blur_radius;
    out.push_back(std::move(piece));
  }
  return out;
}

// Puts `grown` in place of the layer `drawn` has become; false when the
// document holds no such layer.
bool lay_growth(EditorModel& m, const ShotLayer& drawn, const LayerList& grown) {
  LayerList layers = m.doc.layers();
  const std::optional<size_t> found = layer_of(layers, drawn);
  if (!found) return false;
  const size_t index = *found;
  if (grown.size() == 1 && grown.front() == drawn) return true;
  LayerList pieces = laid_on(drawn, layers[index], grown);
  const size_t added = pieces.size() - 1;
  if (pieces.size() > 1) {
    uint32_t group = 1;
    for (const ShotLayer& l : layers) {
      if (l.group && *l.group >= group) group = *l.group + 1;
    }
    for (ShotLayer& l : pieces) l.group = group;
  }
  layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(index));
  layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(index), pieces.begin(), pieces.end());
  m.doc.replace_layers(std::move(layers));
  const bool was_selected = m.selected_layer == index;
  const auto shifted = [&](size_t i) { return i > index ? i + added : i; };
  if (m.selected_layer) m.selected_layer = shifted(*m.selected_layer);
  for (size_t& i : m.selection) i = shifted(i);
  if (was_selected) select_layer(m, index);
  m.compose_dirty = true;
  m.mark(kDirtySelection | kDirtyCanvas | kDirtyLayers);
  m.notify();
  return true;
}

void tell_settled(EditorModel& m) {
  if (!m.hiding_growths.empty() || !m.on_hiding_settled) return;
  const std::function<void()> settled = m.on_hiding_settled;
  settled();
}

}  // namespace

void start_hiding_growth(EditorModel& m, size_t index) {
  const LayerList& layers = m.doc.layers();
  if (index >= layers.size() || layers[index].mode != OverlayMode::Mosaic) return;
  auto growth = std::make_shared<HidingGrowth>(layers[index]);
  m.hiding_growths.push_back(growth);
  if (!m.post_to_ui) {
    growth->finish(grow(growth->drawn(), m.shot));
    install_hiding_growth(m, growth);
    return;
  }
  growth_pool().start([growth, shot = m.shot, post = m.post_to_ui, model = &m] {
    growth->finish(grow(growth->drawn(), shot));
    // The hook drops the call when the editor has gone.
    post([growth, model] { install_hiding_growth(*model, growth); });
  });
}

void install_hiding_growth(EditorModel& m, const std::shared_ptr<HidingGrowth>& growth) {
  const auto it = std::find(m.hiding_growths.begin(), m.hiding_growths.end(), growth);
  // Settled already (from the ink, at an output's time limit).
  if (it == m.hiding_growths.end()) return;
  m.hiding_growths.erase(it);
  if (const std::optional<LayerList> grown = growth->grown()) {
    if (!lay_growth(m, growth->drawn(), *grown)) m.kept_hiding_growths.push_back(growth);
  }
  tell_settled(m);
}

void reapply_hiding_growths(EditorModel& m) {
  std::erase_if(m.kept_hiding_growths, [&](const std::shared_ptr<HidingGrowth>& growth) {
    const std::optional<LayerList> grown = growth->grown();
    return !grown || lay_growth(m, growth->drawn(), *grown);
  });
}

bool hiding_growth_pending(const EditorModel& m) { return !m.hiding_growths.empty(); }

size_t settle_hiding_by_lines(EditorModel& m) {
  const std::vector<std::shared_ptr<HidingGrowth>> pending = std::exchange(m.hiding_growths, {});
  for (const std::shared_ptr<HidingGrowth>& growth : pending) {
    const LayerList lines = m.shot.complete() ? redaction::whole_line_layers(growth->drawn(), *m.shot.pixels,
                                                                             m.shot.width, m.shot.height)
                                              : LayerList{growth->drawn()};
    lay_growth(m, growth->drawn(), lines);
  }
  tell_settled(m);
  return pending.size();
}

SharedLayers settled_layers(const EditorModel& m) {
  if (m.hiding_growths.empty()) return m.doc.shared_layers();
  LayerList layers = m.doc.layers();
  for (const std::shared_ptr<HidingGrowth>& growth : m.hiding_growths) {
    const std::optional<size_t> index = layer_of(layers, growth->drawn());
    if (!index) continue;
    std::optional<LayerList> cover = growth->grown();
    if (!cover && m.shot.complete())
      cover = redaction::whole_line_layers(growth->drawn(), *m.shot.pixels, m.shot.width, m.shot.height);
    if (!cover) continue;
    const LayerList pieces = laid_on(growth->drawn(), layers[*index], *cover);
    layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(*index));
    layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(*index), pieces.begin(), pieces.end());
  }
  return std::make_shared<const LayerList>(std::move(layers));
}

}  // namespace orvel_app::annotate
