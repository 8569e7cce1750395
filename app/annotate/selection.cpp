#include "app/annotate/selection.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "app/document/layer_edit.hpp"

namespace orvel_app::annotate {

namespace {

constexpr float kPasteOffset = 0.03f;

struct Clipboard {
  std::mutex mutex;
  LayerList entries;
};

Clipboard& clipboard() {
  static Clipboard c;
  return c;
}

bool is_stroke(const ShotLayer& l) {
  return (l.mode == OverlayMode::Pen || l.mode == OverlayMode::Highlighter || l.mode == OverlayMode::Blur) &&
         l.layer.content().points.size() >= 2;
}

std::optional<uint32_t> largest_group(const LayerList& layers) {
  std::optional<uint32_t> g;
  for (const ShotLayer& l : layers) {
    if (l.group && (!g || *l.group > *g)) g = l.group;
  }
  return g;
}

uint32_t next_group_id(std::optional<uint32_t> largest) {
  if (!largest) return 1;
  return *largest == std::numeric_limits<uint32_t>::max() ? *largest : *largest + 1;
}

}  // namespace

std::vector<size_t> group_members(const LayerList& layers, size_t index) {
  if (index >= layers.size() || !layers[index].group) return {index};
  std::vector<size_t> out;
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].group == layers[index].group) out.push_back(i);
  }
  return out;
}

std::vector<size_t> sorted_selection(const EditorModel& m) {
  std::vector<size_t> out = m.selected_layer_indices();
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void select_layer(EditorModel& m, size_t index) {
  m.selected_overlay.reset();
  m.selected_capture.reset();
  m.selected_layer = index;
  m.selection.clear();
  for (size_t i : group_members(m.doc.layers(), index)) {
    if (i != index) m.selection.push_back(i);
  }
  m.mark(kDirtySelection | kDirtyCanvas | kDirtyPanels);
}

void toggle_layer_selection(EditorModel& m, size_t index) {
  const std::vector<size_t> members = group_members(m.doc.layers(), index);
  const std::vector<size_t> selected = sorted_selection(m);
  const auto is_selected = [&](size_t i) {
    return std::find(selected.begin(), selected.end(), i) != selected.end();
  };
  const bool adding = std::any_of(members.begin(), members.end(), [&](size_t i) { return !is_selected(i); });
  const auto in_further = [&](size_t i) {
    return std::find(m.selection.begin(), m.selection.end(), i) != m.selection.end();
  };
  if (adding) {
    if (m.selected_layer && !in_further(*m.selected_layer)) m.selection.push_back(*m.selected_layer);
    for (size_t i : members) {
      if (!m.selected_layer) {
        m.selected_layer = i;
      } else if (i != *m.selected_layer && !in_further(i)) {
        m.selection.push_back(i);
      }
    }
    m.selected_layer = index;
  } else {
    for (size_t i : members) {
      if (m.selected_layer == i) m.selected_layer.reset();
      std::erase(m.selection, i);
    }
    if (!m.selected_layer && !m.selection.empty()) {
      m.selected_layer = m.selection.back();
      m.selection.pop_back();
    }
  }
  m.mark(kDirtySelection | kDirtyCanvas | kDirtyPanels);
}

void deselect_all(EditorModel& m) {
  m.drag.reset();
  m.gesture.clear_payload();
  m.gesture.stroke_points.clear();
  m.selected_layer.reset();
  m.selection.clear();
  m.selected_capture.reset();
  m.selected_overlay.reset();
  m.mark(kDirtySelection | kDirtyCanvas | kDirtyPanels | kDirtyLayers);
  m.notify();
}

bool delete_selection(EditorModel& m) {
  if (m.selected_overlay) {
    if (*m.selected_overlay >= m.image_overlays.size()) return false;
    m.delete_layer_row(LayerRowKind::Overlay, *m.selected_overlay);
    return true;
  }
  if (m.selected_capture) {
    if (m.captures.size() < 2) return false;
    m.remove_capture(*m.selected_capture);
    m.selected_capture.reset();
    m.notify();
    return true;
  }
  const std::vector<size_t> indices = sorted_selection(m);
  if (indices.empty()) return false;
  m.edit(kDirtySelection | kDirtyPanels, [&] {
    m.doc.remove_layers(indices);
    m.selected_layer.reset();
    m.selection.clear();
    m.selected_capture.reset();
    m.selected_overlay.reset();
  });
  return true;
}

namespace layer_clipboard {

void copy_selected(const EditorModel& m) {
  // Nothing selected keeps the clipboard; a selection that names no layer any
  // more empties it.
  if (!m.selected_layer && m.selection.empty()) return;
  const std::vector<size_t> indices = sorted_selection(m);
  LayerList copies;
  for (size_t i : indices) copies.push_back(m.doc.layers()[i]);
  Clipboard& c = clipboard();
  std::lock_guard lock(c.mutex);
  c.entries = std::move(copies);
}

bool paste(EditorModel& m) {
  LayerList copies;
  {
    Clipboard& c = clipboard();
    std::lock_guard lock(c.mutex);
    copies = c.entries;
  }
  if (copies.empty()) return false;
  m.edit(kDirtySelection | kDirtyPanels,
         [&] { insert_layers_offset(m, std::move(copies), kPasteOffset, kPasteOffset, false); });
  return true;
}

LayerList contents() {
  Clipboard& c = clipboard();
  std::lock_guard lock(c.mutex);
  return c.entries;
}

void clear() {
  Clipboard& c = clipboard();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

}  // namespace layer_clipboard

std::vector<size_t> insert_layers_offset(EditorModel& m, LayerList entries, float dx, float dy,
                                         bool fresh_groups) {
  std::map<uint32_t, uint32_t> renamed;
  std::optional<uint32_t> largest = largest_group(m.doc.layers());
  std::vector<size_t> added;
  for (ShotLayer& e : entries) {
    if (dx != 0.0f || dy != 0.0f) {
      e.layer.center = {std::clamp(e.layer.center[0] + dx, -1.5f, 2.5f),
                        std::clamp(e.layer.center[1] + dy, -1.5f, 2.5f)};
      if (e.layer.has_content()) overlay::offset_sparse(e.layer, dx, dy);
    }
    if (e.mode == OverlayMode::Step) m.doc.write_next_step_label(e.layer);
    if (fresh_groups && e.group) {
      auto it = renamed.find(*e.group);
      if (it == renamed.end()) {
        const uint32_t id = next_group_id(largest);
        largest = id;
        it = renamed.emplace(*e.group, id).first;
      }
      e.group = it->second;
    }
    LayerList& layers = m.doc.layers_mut();
    layers.push_back(std::move(e));
    added.push_back(layers.size() - 1);
  }
  if (!added.empty()) {
    m.selected_capture.reset();
    m.selected_overlay.reset();
    m.selected_layer = added.front();
    m.selection.assign(added.begin() + 1, added.end());
    m.mark(kDirtySelection);
  }
  return added;
}

OverlayRect layer_norm_rect(const ShotLayer& l, float image_w, float image_h) {
  if (is_stroke(l)) {
    const std::vector<OverlayPoint>& pts = l.layer.content().points;
    float x0 = pts[0][0], x1 = pts[0][0], y0 = pts[0][1], y1 = pts[0][1];
    for (const OverlayPoint& p : pts) {
      x0 = std::min(x0, p[0]);
      x1 = std::max(x1, p[0]);
      y0 = std::min(y0, p[1]);
      y1 = std::max(y1, p[1]);
    }
    return {x0, y0, std::max(x1 - x0, 0.01f), std::max(y1 - y0, 0.01f)};
  }
  const float w = std::max(image_w, 1.0f);
  const float h = std::max(image_h, 1.0f);
  const OverlayRect px = shot_annotate::layer_box_px(l.layer, w, h);
  return {px.x / w, px.y / h, px.width / w, px.height / h};
}

bool align_selected_layers(EditorModel& m, uint8_t kind) {
  if (kind > 7) return false;
  const std::vector<size_t> indices = sorted_selection(m);
  if (indices.size() < 2) return false;
  struct Item {
    size_t index;
    OverlayRect r;
  };
  std::vector<Item> items;
  const float w = static_cast<float>(m.shot.width);
  const float h = static_cast<float>(m.shot.height);
  for (size_t i : indices) items.push_back({i, layer_norm_rect(m.doc.layers()[i], w, h)});
  if (items.size() < 2) return false;
  const bool horizontal = kind <= 2 || kind == 6;
  const auto lo = [&](const OverlayRect& r) { return horizontal ? r.x : r.y; };
  const auto ext = [&](const OverlayRect& r) { return horizontal ? r.width : r.height; };
  std::vector<std::pair<size_t, float>> moves;
  if (kind == 6 || kind == 7) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return lo(a.r) < lo(b.r); });
    float total = 0.0f;
    for (const Item& it : items) total += ext(it.r);
    const Item& first = items.front();
    const Item& last = items.back();
    const float gap = (lo(last.r) + ext(last.r) - lo(first.r) - total) / static_cast<float>(items.size() - 1);
    float u = lo(first.r);
    for (const Item& it : items) {
      moves.emplace_back(it.index, u - lo(it.r));
      u += ext(it.r) + gap;
    }
  } else {
    float mn = lo(items[0].r), mx = lo(items[0].r) + ext(items[0].r);
    for (const Item& it : items) {
      mn = std::min(mn, lo(it.r));
      mx = std::max(mx, lo(it.r) + ext(it.r));
    }
    const uint8_t k = kind % 3;  // 0 leading edge, 1 centre, 2 trailing edge
    for (const Item& it : items) {
      const float d = k == 0   ? mn - lo(it.r)
                      : k == 1 ? (mn + mx) / 2.0f - (lo(it.r) + ext(it.r) / 2.0f)
                               : mx - (lo(it.r) + ext(it.r));
      moves.emplace_back(it.index, d);
    }
  }
  m.edit(kDirtySelection, [&] {
    for (const auto& [i, d] : moves) {
      if (horizontal) {
        m.doc.patch_translate(i, d, 0.0f);
      } else {
        m.doc.patch_translate(i, 0.0f, d);
      }
    }
  });
  return true;
}

bool group_selected_layers(EditorModel& m) {
  const std::vector<size_t> indices = sorted_selection(m);
  if (indices.size() < 2) return false;
  const uint32_t id = next_group_id(largest_group(m.doc.layers()));
  m.push_undo_entry();
  LayerList& layers = m.doc.layers_mut();
  for (size_t i : indices) {
    if (i < layers.size()) layers[i].group = id;
  }
  m.mark(kDirtySelection | kDirtyHistory | kDirtyPanels);
  m.notify();
  return true;
}

bool ungroup_selected_layers(EditorModel& m) {
  std::vector<uint32_t> ids;
  for (size_t i : sorted_selection(m)) {
    if (const std::optional<uint32_t> g = m.doc.layers()[i].group) ids.push_back(*g);
  }
  if (ids.empty()) return false;
  m.push_undo_entry();
  for (ShotLayer& l : m.doc.layers_mut()) {
    if (l.group && std::find(ids.begin(), ids.end(), *l.group) != ids.end()) l.group.reset();
  }
  m.mark(kDirtySelection | kDirtyHistory | kDirtyPanels);
  m.notify();
  return true;
}

bool any_selected_grouped(const EditorModel& m) {
  for (size_t i : sorted_selection(m)) {
    if (m.doc.layers()[i].group) return true;
  }
  return false;
}

}  // namespace orvel_app::annotate
