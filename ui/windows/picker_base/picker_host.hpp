// What the screenshot pickers need from the rest of the application: the
// settings and the one way to change them, the one-shot choices of
// the next pick, and the flows that a finished selection starts.
// The application state implements it; tests implement it to watch what the
// pickers hand over.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/settings/settings.hpp"
#include "capture/contract.hpp"
#include "capture/permissions.hpp"

namespace orvel_ui::windows {

// The pickers' rectangle in global screen points; the same record as the
// remembered areas of the settings.
using PickRect = orvel_app::settings::ScreenRect;

// What an area picker does with its selection.
enum class ShotPickMode : uint8_t { Capture, Ocr, OcrToClipboard, Translate, Qr, Scrolling, Append };

// What a capture does with its shot, asked for by whoever started it and
// carried with that capture alone; none means the settings' own steps.
enum class AfterCaptureAction : uint8_t { Copy = 0, Save = 1, Annotate = 2, Pin = 3 };

// The part of a frozen still under a selection: BGRA rows of width * 4 bytes.
struct FrozenCrop {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;
  friend bool operator==(const FrozenCrop&, const FrozenCrop&) = default;
};

// A box the opener asks an area picker to preselect.
struct InitialBox {
  PickRect rect;
  bool fixed_size = false;
  bool scrolling = false;
};

class ShotPickerHost {
 public:
  virtual ~ShotPickerHost() = default;

  // The settings as the pickers read them.
  virtual const orvel_app::settings::Settings& settings() const = 0;
  // Applies `edit` to the settings, writes them back and tells the
  // observers; a failed save is reported on standard error and the change
  // stays in memory.
  virtual void change_settings(const std::function<void(orvel_app::settings::Settings&)>& edit) = 0;

  // The one-shot state below lives here unless the implementor keeps it
  // elsewhere (the application state does) and overrides the accessors.
  virtual void set_translate_lang_once(std::optional<orvel_app::settings::TranslateTargetLang> l) {
    translate_lang_once = l;
  }
  // Reads and clears the request to open the fixed-size form.
  virtual bool take_fixed_editor_requested() { return std::exchange(fixed_editor_requested, false); }
  virtual bool scroll_bar_is_open() const { return scroll_bar_open; }
  virtual bool save_dialog_is_open() const { return save_dialog_open || !save_dialog_window.isNull(); }
  virtual orvel_capture::PermissionSnapshot permission_snapshot() const { return permissions; }
  virtual uint64_t current_countdown_generation() const { return countdown_generation; }

  std::optional<orvel_app::settings::TranslateTargetLang> translate_lang_once;
  // Set by the window picker's form choice; the next area picker opens the
  // fixed-size form on its initial box.
  bool fixed_editor_requested = false;
  // The scrolling-capture bar is open (left presses on the pickers are then ignored).
  bool scroll_bar_open = false;
  // The fixed-size naming dialog is open (keys then go to it).
  bool save_dialog_open = false;
  // The naming dialog's window while it is open; the application state
  // keeps its own handle.
  virtual QWidget* fixed_size_save_window() const { return save_dialog_window; }
  virtual void set_fixed_size_save_window(QWidget* window) { save_dialog_window = window; }
  QPointer<QWidget> save_dialog_window;
  // The open area-picker windows, which the naming dialog sends behind it
  // and whose fixed-size forms take the preset it saves.
  virtual std::vector<QWidget*> shot_area_picker_windows() { return {}; }
  // The last answer of the permission probes.
  orvel_capture::PermissionSnapshot permissions;

  // Closes every screenshot picker window.
  virtual void close_shot_pickers() = 0;
  // The after-selection step of a mode (capture, OCR, translation, QR,
  // append), with the frozen pixels when there are any; a capture does
  // `action` with its shot.
  virtual void run_selection(ShotPickMode mode, const orvel_capture::LiveSource& target,
                             std::optional<FrozenCrop> crop, std::optional<AfterCaptureAction> action) = 0;
  // Opens the scrolling-capture bar on a rectangle; its shot does `action`.
  virtual void open_shot_scroller(const PickRect& rect, std::optional<AfterCaptureAction> action) = 0;
  // Starts the self-timer on a target (none: the display under the pointer).
  virtual void start_timed_shot_target(uint32_t secs, std::optional<orvel_capture::LiveSource> target,
                                       std::optional<AfterCaptureAction> pending) = 0;
  // Opens the fixed-size preset manager window.
  virtual void open_fixed_size_manager() {}
  // Opens the area pickers in a mode with a preselected box.
  virtual void open_shot_area_picker_with(ShotPickMode, std::optional<InitialBox>) {}
  // The self-timer's end: a full-screen shot of the display under the
  // pointer, which does `action`.
  virtual void capture_fullscreen_on(std::optional<AfterCaptureAction> /*action*/) {}
  // Stops a running countdown (its generation moves on).
  virtual void cancel_timed_shot() {}
  // Closes the countdown windows.
  virtual void close_shot_countdown() {}
  // The countdown generation.
  uint64_t countdown_generation = 0;
  // The takeover prompt's answer.
  virtual void apply_shot_takeover_choice(bool take_over) {
    change_settings([take_over](orvel_app::settings::Settings& s) {
      s.screenshot.hotkey_takeover = take_over;
      s.screenshot.takeover_prompted = true;
    });
  }
};

}  // namespace orvel_ui::windows

#include <atomic>

#include "ui/native/monitors.hpp"

namespace orvel_ui::windows::picker_monitors {

// True while the pickers' monitors run: keys and right clicks then go
// through the pickers' key loop, which closes every picker when a cancel
// was asked for. The flags are the monitors' own.
inline std::atomic<bool>& active = orvel_ui::native::PICKER_MONITORS_ACTIVE;
inline std::atomic<bool>& cancel_requested = orvel_ui::native::PICKER_CANCEL;

// A cancel from a picker's own Escape or right click; only while the monitors run.
inline void request_cancel() {
  if (active.load()) cancel_requested.store(true);
}

// The picking sessions that hold the monitors now (screenshot pickers, record
// source pickers, a timed shot's countdown). A screenshot picker opened during
// a record countdown shares them with the record pickers, which close when
// the take starts: the monitors stay until the last session lets go. UI
// thread only.
inline int& holders() {
  static int count = 0;
  return count;
}

// A session starts holding the monitors; the first one installs them.
inline void hold() {
  if (holders()++ == 0) orvel_ui::native::install_picker_monitors();
  cancel_requested.store(false);
  active.store(true);
}

// A session lets go of the monitors; the last one removes them.
inline void release() {
  if (holders() == 0 || --holders() > 0) return;
  orvel_ui::native::remove_picker_monitors();
  active.store(false);
  cancel_requested.store(false);
}

}  // namespace orvel_ui::windows::picker_monitors
