// The editor's keyboard: which part of the editor a key goes to, in a fixed
// order (the export dialog, the command chords, the text field that has the
// keyboard, the font menu, then the canvas), the tool letters and the held
// keys. What lies outside the model (outputs, dialogs, text fields) is
// reached through hooks the window installs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/gestures.hpp"

namespace orvel_app::settings {
struct ShotAnnotateMemory;
}

namespace orvel_app::annotate {

// A key as the window names it: lower-case text, a single character for
// letters and digits, otherwise one of "escape", "enter", "return",
// "delete", "backspace", "tab", "space", "left", "right", "up", "down",
// "home", "end", "option" (Alt), "control" (Super).
struct KeyEvent {
  std::string name;
  Modifiers mods;
  bool repeat = false;
};

// The text field that has the keyboard, if any.
enum class KeyField : uint8_t { None, PresetName, OutputSize, CropSize, StepLabel, Watermark, TextEdit };

// What the window knows beside the model.
struct KeyContext {
  bool export_dialog_open = false;
  KeyField field = KeyField::None;
  bool font_menu_open = false;
  bool preset_menu_open = false;
  bool preset_defaults_open = false;
};

// The commands of the chord table and the actions outside the model. A hook
// left empty makes its key do nothing.
struct KeyHooks {
  std::function<void()> close_export_dialog;
  std::function<void()> run_export;
  std::function<void()> close_window;                  // command-w
  std::function<void()> save_package;                  // command-s
  std::function<void()> open_file;                     // command-o
  std::function<void()> open_export;                   // command-e
  std::function<void()> copy_image;                    // command-c
  std::function<bool(const KeyEvent&)> field_key;      // the field with the keyboard decides
  std::function<bool(const KeyEvent&)> font_menu_key;  // true when the menu used the key
  std::function<bool()> paste_image_overlay;           // true when the clipboard held an image
  std::function<void()> request_add_capture;
  std::function<bool()> copy_hover_color;
  std::function<void()> apply_slice_cut;
  std::function<void()> apply_crop;
  std::function<void(size_t layer)> begin_text_edit;
  std::function<void()> close_preset_defaults;
  std::function<void()> close_preset_menu;
  const settings::ShotAnnotateMemory* memory = nullptr;  // remembered styles, when remembering is on
};

// The tool a letter chooses without command: "h" highlighter, "m" magnifier,
// "o" spotlight.
std::optional<AnnotateTool> tool_for_letter(std::string_view key);

// Key down; true when the key was consumed (it then reaches no text input).
bool key_down(EditorModel& m, const KeyEvent& key, const KeyContext& ctx, const KeyHooks& hooks);
// Key up: releases the held-key flags.
void key_up(EditorModel& m, const KeyEvent& key);

// Escape with the crop tool: drops the crop and returns to select.
void cancel_crop(EditorModel& m);
// Drops the slice band and any drag.
void clear_slice_band(EditorModel& m);

}  // namespace orvel_app::annotate
