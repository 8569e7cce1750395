// The small steps the editor's edit functions share: the selected layer, and
// what a change marks dirty before the model notifies its views.
#pragma once

#include "app/annotate/editor_model.hpp"

namespace orvel_app::annotate::model_steps {

inline ShotLayer* selected_layer_mut(EditorModel& m) {
  if (!m.selected_layer || *m.selected_layer >= m.doc.layers().size()) return nullptr;
  return &m.doc.layers_mut()[*m.selected_layer];
}

inline const ShotLayer* selected_layer_of(const EditorModel& m) {
  if (!m.selected_layer || *m.selected_layer >= m.doc.layers().size()) return nullptr;
  return &m.doc.layers()[*m.selected_layer];
}

// The layers' pixels changed: the composed picture and the panels follow.
inline void layers_changed(EditorModel& m) {
  m.compose_dirty = true;
  m.mark(kDirtyCanvas | kDirtyPanels);
}

inline void remember_tool(EditorModel& m) {
  if (m.style_hooks.remember_tool_prefs) m.style_hooks.remember_tool_prefs();
}

inline void done(EditorModel& m) {
  m.mark(kDirtyPanels);
  m.notify();
}

}  // namespace orvel_app::annotate::model_steps
