#include "app/annotate/key_router.hpp"

#include <array>

#include "app/annotate/hit_test.hpp"
#include "app/annotate/selection.hpp"
#include "app/annotate/tools.hpp"

namespace orvel_app::annotate {

namespace {

struct ToolLetter {
  std::string_view key;
  AnnotateTool tool;
};
constexpr std::array<ToolLetter, 3> kToolLetters{{
    {"h", AnnotateTool::Highlighter},
    {"m", AnnotateTool::Magnifier},
    {"o", AnnotateTool::Spotlight},
}};

// The command chords taken even while a text field has the keyboard (all
// but copy); only the lower-case letter matches. A destructive chord acts
// once per press: held down, its repeats would reach the next window that
// takes the keyboard.
struct Chord {
  char key;
  std::function<void()> KeyHooks::*hook;
  bool closes_menu;
  bool once_per_press;
};
const std::array<Chord, 4> kChords{{
    {'w', &KeyHooks::close_window, true, true},
    {'s', &KeyHooks::save_package, true, false},
    {'o', &KeyHooks::open_file, true, false},
    {'e', &KeyHooks::open_export, true, false},
}};

bool is(std::string_view name, std::string_view a, std::string_view b = {}) {
  return name == a || (!b.empty() && name == b);
}

void call(const std::function<void()>& f) {
  if (f) f();
}

bool single_char(const KeyEvent& k) { return k.name.size() == 1; }

bool escape(EditorModel& m, const KeyContext& ctx, const KeyHooks& hooks) {
  if (ctx.preset_defaults_open) {
    call(hooks.close_preset_defaults);
  } else if (ctx.preset_menu_open) {
    call(hooks.close_preset_menu);
  } else if (m.open_menu != kMenuNone) {
    m.open_menu = kMenuNone;
    m.mark(kDirtyPanels);
  } else if (m.layer_menu) {
    m.layer_menu.reset();
    m.mark(kDirtyLayers);
  } else if (m.tool == AnnotateTool::Crop) {
    cancel_crop(m);
  } else if (!m.slice_band) {
    deselect_all(m);
  } else {
    clear_slice_band(m);
  }
  m.notify();
  return true;
}

}  // namespace

std::optional<AnnotateTool> tool_for_letter(std::string_view key) {
  for (const ToolLetter& t : kToolLetters) {
    if (t.key == key) return t.tool;
  }
  return std::nullopt;
}

void cancel_crop(EditorModel& m) {
  m.crop_active = false;
  m.crop_rect = {0.0f, 0.0f, 1.0f, 1.0f};
  m.drag.reset();
  m.gesture.clear_payload();
  m.tool = AnnotateTool::Select;
  m.mark(kDirtyCanvas | kDirtyPanels);
  m.notify();
}

void clear_slice_band(EditorModel& m) {
  m.slice_band.reset();
  m.drag.reset();
  m.gesture.clear_payload();
  m.mark(kDirtyCanvas);
  m.notify();
}

bool key_down(EditorModel& m, const KeyEvent& k, const KeyContext& ctx, const KeyHooks& hooks) {
  const std::string_view name = k.name;
  // 1. The export dialog takes every key.
  if (ctx.export_dialog_open) {
    if (k.mods.command) return true;
    if (is(name, "esc", "escape")) call(hooks.close_export_dialog);
    if (is(name, "enter", "return")) call(hooks.run_export);
    return true;
  }
  const bool field = ctx.field != KeyField::None;
  // 2. Command chords, even while a field has the keyboard (copy aside).
  if (k.mods.command && single_char(k)) {
    for (const Chord& c : kChords) {
      if (name[0] != c.key) continue;
      if (c.once_per_press && k.repeat) return true;
      if (c.closes_menu) m.open_menu = kMenuNone;
      call(hooks.*(c.hook));
      return true;
    }
    if (name == "c" && !field) {
      // Selected layers are copied as layers; otherwise the picture.
      if (k.mods.shift || !m.selected_layer_indices().empty()) {
        layer_clipboard::copy_selected(m);
      } else {
        m.open_menu = kMenuNone;
        call(hooks.copy_image);
      }
      return true;
    }
  }
  // 3-7. The field with the keyboard decides.
  if (field) return hooks.field_key ? hooks.field_key(k) : false;
  // 8. Canvas keys.
  if (ctx.font_menu_open && !k.mods.command && !k.mods.control && hooks.font_menu_key &&
      hooks.font_menu_key(k)) {
    return true;
  }
  if (k.mods.command && single_char(k)) {
    if (name == "v") {
      if (!hooks.paste_image_overlay || !hooks.paste_image_overlay()) layer_clipboard::paste(m);
      m.notify();
      return true;
    }
    if (name == "z") {
      if (k.mods.shift) {
        m.redo();
      } else {
        m.undo();
      }
      return true;
    }
    return false;
  }
  if (k.mods.control && k.mods.shift && name == "a") {
    call(hooks.request_add_capture);
    return true;
  }
  if (is(name, "up", "down") || is(name, "left", "right")) return nudge_image_overlay(m, name, k.mods.shift);
  if (is(name, "esc", "escape")) return escape(m, ctx, hooks);
  if (is(name, "enter", "return")) {
    if (m.tool == AnnotateTool::Select && m.slice_band && hooks.apply_slice_cut) {
      hooks.apply_slice_cut();
      return true;
    }
    if (m.tool == AnnotateTool::Crop && m.crop_active && hooks.apply_crop) {
      hooks.apply_crop();
      return true;
    }
    if (m.selected_layer && *m.selected_layer < m.doc.layers().size() &&
        m.doc.layers()[*m.selected_layer].mode == OverlayMode::Text && hooks.begin_text_edit) {
      hooks.begin_text_edit(*m.selected_layer);
      return true;
    }
    return false;
  }
  if (is(name, "backspace", "delete")) {
    // Held down, the repeats would take layer after layer.
    if (k.repeat) return true;
    if (m.tool == AnnotateTool::Select && m.slice_band && sorted_selection(m).empty()) {
      call(hooks.apply_slice_cut);
    } else {
      delete_selection(m);
    }
    return true;
  }
  if (is(name, "alt", "option")) {
    m.gesture.alt_held = true;
    if (m.drag) m.compose_dirty = true;
    m.mark(kDirtyCanvas);
    m.notify();
    return false;
  }
  if (is(name, "ctrl", "control")) {
    m.gesture.control_held = true;
    m.mark(kDirtyCanvas);
    m.notify();
    return false;
  }
  if (name == "space") {
    if (!k.repeat && !m.gesture.pan_key_held) {
      m.gesture.pan_key_held = true;
      m.mark(kDirtyView);
      m.notify();
    }
    return true;
  }
  if (name == "tab" && !k.mods.command && !k.mods.shift && !k.mods.control) {
    return hooks.copy_hover_color && hooks.copy_hover_color();
  }
  if (!k.mods.command) {
    if (const std::optional<AnnotateTool> t = tool_for_letter(name)) {
      choose_tool(m, *t, hooks.memory);
      return true;
    }
  }
  return false;
}

void key_up(EditorModel& m, const KeyEvent& k) {
  const std::string_view name = k.name;
  if (is(name, "alt", "option")) {
    m.gesture.alt_held = false;
    if (m.drag) m.compose_dirty = true;
  } else if (is(name, "ctrl", "control")) {
    m.gesture.control_held = false;
  } else if (name == "space" && m.gesture.pan_key_held) {
    m.gesture.pan_key_held = false;
    m.pan_drag.reset();
  } else {
    return;
  }
  m.mark(kDirtyCanvas | kDirtyView);
  m.notify();
}

}  // namespace orvel_app::annotate
