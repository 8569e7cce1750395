#include "app/annotate/step_props.hpp"

#include <algorithm>
#include <cmath>

#include "app/annotate/text_edit.hpp"

namespace orvel_app::annotate {

namespace {

std::optional<size_t> selected_valid(const EditorModel& m) {
  if (m.selected_layer && *m.selected_layer < m.doc.layers().size()) return m.selected_layer;
  return std::nullopt;
}

void restyle(EditorModel& m, OverlayStepStyle style) {
  m.style.step_style = style;
  if (const std::optional<size_t> i = selected_valid(m)) {
    m.push_undo_entry();
    m.doc.layers_mut()[*i].layer.content_mut().step_style = style;
    m.compose_dirty = true;
    m.mark(kDirtyHistory | kDirtyCanvas);
  }
  m.mark(kDirtyPanels);
}

}  // namespace

bool step_selected(const EditorModel& m) {
  const std::optional<size_t> i = selected_valid(m);
  return i && m.doc.layers()[*i].mode == OverlayMode::Step;
}

OverlayStepStyle step_target_style(const EditorModel& m) {
  if (const std::optional<size_t> i = selected_valid(m)) return m.doc.layers()[*i].layer.content().step_style;
  return m.style.step_style;
}

float step_target_size(const EditorModel& m) {
  if (const std::optional<size_t> i = selected_valid(m)) return m.doc.layers()[*i].layer.size;
  return m.style.step_size;
}

std::string step_start_text(const EditorModel& m) {
  return format_step_number(m.doc.step_format(), m.doc.step_start());
}

void choose_step_shape(EditorModel& m, StepShape shape) {
  const auto outline = static_cast<uint8_t>(value_of(step_target_style(m)) & 1u);
  restyle(m, static_cast<OverlayStepStyle>(static_cast<uint8_t>(shape) * 2u + outline));
  m.open_menu = kMenuNone;
  m.notify();
}

void toggle_step_fill(EditorModel& m) {
  const auto c = static_cast<uint8_t>(step_target_style(m));
  restyle(m, static_cast<OverlayStepStyle>(c ^ 1u));
  m.notify();
}

void choose_step_size(EditorModel& m, float size) {
  m.style.step_size = size;
  const float v = std::clamp(size, 0.02f, 0.2f);
  const LayerList& layers = m.doc.layers();
  const bool any = std::any_of(layers.begin(), layers.end(),
                               [](const ShotLayer& l) { return l.mode == OverlayMode::Step; });
  if (any) {
    m.push_undo_entry();
    for (ShotLayer& l : m.doc.layers_mut()) {
      if (l.mode == OverlayMode::Step) l.layer.size = v;
    }
    m.compose_dirty = true;
    m.mark(kDirtyHistory | kDirtyCanvas | kDirtySelection);
  }
  m.mark(kDirtyPanels);
  m.notify();
}

void choose_step_format(EditorModel& m, StepNumberFormat format) {
  if (format == m.doc.step_format()) return;
  commit_step_label_edit(m);
  m.push_undo_entry();
  m.doc.set_step_format(format);
  m.doc.renumber_steps();
  m.compose_dirty = true;
  m.mark(kDirtyHistory | kDirtyCanvas | kDirtyPanels);
  m.notify();
}

void step_start_by(EditorModel& m, int delta) {
  const int64_t n = static_cast<int64_t>(m.doc.step_start()) + delta;
  const auto next = static_cast<uint32_t>(std::clamp<int64_t>(n, 1, kStepStartMax));
  if (next == m.doc.step_start()) return;
  commit_step_label_edit(m);
  m.push_undo_entry();
  m.doc.set_step_start(next);
  m.doc.renumber_steps();
  m.compose_dirty = true;
  m.mark(kDirtyHistory | kDirtyCanvas | kDirtyPanels);
  m.notify();
}

}  // namespace orvel_app::annotate
