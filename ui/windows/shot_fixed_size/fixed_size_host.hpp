// What the fixed-size panel and the preset manager overlay ask of the area
// picker that shows them. The panel never changes the picker's selection or
// the stored presets itself: every change goes through these operations, so
// that the form, the box and settings.json stay in step.
#pragma once

#include <optional>
#include <string>

#include "app/settings/screen_rect.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_editor.hpp"

namespace orvel_ui::windows::shot_fixed_size {

class FixedSizeHost {
 public:
  virtual ~FixedSizeHost() = default;

  // Commits the field being typed into and starts typing into `field`.
  virtual void begin_fixed_field(FixedField field) = 0;
  // Loads a stored preset into the form, places its box and makes it the
  // default preset; an unknown id changes nothing.
  virtual void load_fixed_preset(const std::string& id) = 0;
  // Closes the form and places its box; with a delay, closes the pickers and
  // starts the self-timer on the box.
  virtual void apply_fixed_editor() = 0;
  // Deletes every stored preset with `id` and saves the settings.
  virtual void remove_fixed_preset(const std::string& id) = 0;
  // Makes an unsaved preset of the form and opens the naming dialog for it.
  virtual void begin_save_fixed_preset() = 0;

  // The open form, or null while it is closed.
  virtual FixedSizeEditor* fixed_form() = 0;
  // Closes the form; a form that replaced the pause menu puts it back.
  virtual void cancel_fixed_editor() = 0;
  // "Manage presets…": closes the preset list and opens the manager overlay.
  virtual void open_fixed_manager() = 0;
  virtual void close_fixed_manager() = 0;
  // Stores the default preset (none: the built-in "None") and saves.
  virtual void set_default_fixed_preset(std::optional<std::string> id) = 0;
  // Re-renders the host after a change made through fixed_form().
  virtual void fixed_changed() = 0;
  // The selection in the host's own coordinates; none while nothing is
  // selected.
  virtual std::optional<orvel_app::settings::ScreenRect> selection_rect() const = 0;
};

}  // namespace orvel_ui::windows::shot_fixed_size
