// The fixed-size form: a box given in numbers (position, size, optional
// locked aspect and self-timer) that stands in for a dragged selection, and
// the preset box shown beside the default preset. Everything here is plain
// state and arithmetic so that the picker, its panel and the preset manager
// share one behaviour.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/screen_rect.hpp"
#include "app/settings/screenshot.hpp"

class QWidget;

namespace orvel_ui::theme {
struct ThemePalette;
}

namespace orvel_ui::windows::shot_fixed_size {

using orvel_app::settings::FixedSizePreset;
using BoxRect = orvel_app::settings::ScreenRect;

// The numbers also appear in element ids of the panel.
enum class FixedField : uint8_t { X = 0, Y = 1, Width = 2, Height = 3, Delay = 4 };

// The four checkboxes of the panel.
enum class FixedToggle : uint8_t { Position, Size, Delay, LockAspect };

// What a key offered to the form did.
enum class FixedKeyOutcome : uint8_t {
  NotTaken,  // goes on to the picker's own keys
  Taken,     // the form used it; stop and re-render
  Cancel,    // Escape with nothing to unwind: the host closes the form
};

struct FixedSizeEditor {
  // Text typed into the focused field; emptied when a preset is loaded.
  std::string edit_text;
  // The whole of edit_text is selected (Ctrl+A): what is typed next replaces it.
  bool edit_all_selected = false;
  // The preset last loaded into the form; none when opened from a selection.
  std::optional<std::string> preset_id;
  // Where the pointer hovered when the form opened without a finished
  // selection; Cancel goes back to hovering there.
  std::optional<QPointF> return_hover;
  // Global screen points.
  int32_t x = 0, y = 0;
  // Never below 1.
  uint32_t width = 1, height = 1;
  // 0 to 60 seconds.
  float delay_secs = 0;
  float aspect = 1;
  bool use_position = false, use_size = true, use_delay = false, lock_aspect = false, presets_open = false;
  std::optional<FixedField> focus;

  // Fills the open form from a preset; the defaults stand in for a missing
  // position. return_hover is kept.
  void load_preset(const FixedSizePreset& preset, int32_t default_x, int32_t default_y);
  // Ends typing into the focused field, storing the value when it parses.
  void commit_field();
  // Steps a field by `steps` (+1 or -1 from the callers); does not commit.
  void step_field(FixedField field, int32_t steps);
  // Flips one checkbox; locking takes the current width / height as aspect.
  void toggle(FixedToggle which);
  // Commits the focused field, then starts typing into `field`.
  void begin_field(FixedField field);
  // The value of a field as the form shows it ("-12", "640", "2.5").
  std::string field_text(FixedField field) const;
  // Offers a key (lower-case name such as "escape", "up", "7") to the form.
  // `command_held` is Control, Alt, Command or Fn; Shift does not count.
  FixedKeyOutcome handle_key(std::string_view key, bool command_held);
};

// A new form made from a stored preset.
FixedSizeEditor fixed_spec_from_preset(const FixedSizePreset& preset, int32_t default_x, int32_t default_y);

// The form made from the picker's current selection.
FixedSizeEditor fixed_spec_from_selection(const BoxRect& selection);

struct FixedBox {
  BoxRect rect;
  // Whole seconds of the self-timer, 1 to 60; none captures without one.
  std::optional<uint32_t> timer_secs;
};

// The box the form gives over the reference rectangle `ref`. Centring is
// done in 64 bits and the box is kept on the virtual desktop `desktop` (when
// valid), so that no value wraps.
FixedBox fixed_box(const FixedSizeEditor& form, const BoxRect& ref, const QRect& desktop);

// "fs-" and the milliseconds since the epoch in lower-case hex; when a stored
// preset already has that id (two saves in one millisecond), "-2", "-3", ...
// is added until the id is free.
std::string new_fixed_preset_id(uint64_t unix_ms, const std::vector<FixedSizePreset>& existing);
// The same id from the system clock (0 before the epoch).
std::string new_fixed_preset_id(const std::vector<FixedSizePreset>& existing);

// The unsaved preset "Save as preset…" offers for naming. Commits what is
// typed into the focused field first (text that does not read keeps the
// field's value), then unfocuses it and closes the list.
FixedSizePreset begin_save_preset(FixedSizeEditor& form, std::string id, std::string name);

// The "Default" badge placed beside the default preset in both preset
// manager views.
QWidget* default_preset_badge(const theme::ThemePalette& palette, QWidget* parent = nullptr);

}  // namespace orvel_ui::windows::shot_fixed_size
