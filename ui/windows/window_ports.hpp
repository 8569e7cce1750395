// The windows' two interfaces (ui/wiring.hpp): what a window asks of the
// capture flows and of the other windows it starts (`WindowFlows`), and what
// the capture windows use of the desktop (`CaptureServices`). A window calls
// through these instead of including the flows, which include the windows.
//
// The launcher installs both once, built by `make_window_flows` and
// `make_capture_services` (ui/windows/wiring.hpp).
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/settings/settings.hpp"
#include "capture/hotkeys.hpp"
#include "render/look/default_look.hpp"
#include "ui/windows/picker_base/picker_host.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/opened_shot.hpp"

class QWidget;

namespace orvel_app {
struct LoadedShotPackage;
}
namespace orvel_app::vision_ocr {
struct OcrLayout;
}
namespace orvel_app::screenshot {
class ScrollHost;
}
namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

using orvel_render::shot_background::LookFile;

struct WindowFlows {
  static constexpr const char* kName = "WindowFlows";

  // ---- what the capture control bar starts ---------------------------------
  std::function<void(orvel_capture::ShotHotkey)> dispatch_shot_hotkey;
  std::function<void()> open_display_picker;
  std::function<void()> open_window_picker;
  std::function<void()> open_area_picker;
  std::function<void()> open_settings;
  std::function<void()> open_shot_history;
  std::function<void()> start_shot_translate;
  std::function<void(const QString&)> open_shot_toast;
  // An image or shot package read from disk, into the annotate editor.
  std::function<void(const OpenedShot&)> annotate_opened_shot;
  // The Screen Recording privacy pane (there is none here).
  std::function<void()> open_screen_recording_settings;

  // ---- what the shot windows hand on ---------------------------------------
  // Presents a shot as after a capture (the after-capture dispatcher);
  // `owned_save` says the shot's saved file is one this capture wrote, and
  // the shot does `action` (none: the settings' own steps).
  std::function<void(AppState*, CapturedShot, bool owned_save, std::optional<AfterCaptureAction> action)>
      present_shot;
  // Opens the annotate editor on a shot, or on a loaded shot package.
  std::function<void(AppState*, CapturedShot)> open_shot_annotate;
  std::function<void(AppState*, orvel_app::LoadedShotPackage)> open_shot_annotate_package;
  // Appends a shot to the open editor with that id; false when none has it.
  std::function<bool(AppState&, uint64_t editor, const CapturedShot&)> append_to_editor;
  // Applies the opening background look to a shot (background thread); the
  // LookFile says which file the look may write.
  std::function<CapturedShot(CapturedShot, const orvel_app::settings::Settings&, LookFile)>
      apply_default_look;
  // Closes the text-recognition window through the window registry.
  std::function<void(AppState*)> close_shot_ocr;
  // Opens the text-recognition window over the shot's region with the
  // recognised lines, after closing any earlier one.
  std::function<void(AppState&, const CapturedShot&, const orvel_app::vision_ocr::OcrLayout&)> open_shot_ocr;

  // ---- what a scrolling capture asks of its picking session ----------------
  // Closes every screenshot picker and releases the grabs.
  std::function<void(AppState&)> close_shot_pickers;
  // While a run goes the pickers let input through and hold no grab.
  std::function<void(AppState&, bool capturing)> set_shot_pickers_capturing;
  // The session ended in a shot: its close is no cancel.
  std::function<void()> note_shot_session_captured;
  // Whether a screenshot picking session is open.
  std::function<bool()> shot_picking_active;

  // ---- what the editor and the settings ask of the screenshot flows -------
  // Opens the area pickers to add a capture to the editor `append_target`
  // names.
  std::function<void(AppState&)> open_area_picker_to_append;
  // Re-registers the global screenshot hotkeys from the current settings.
  std::function<void(AppState&)> rebuild_shot_hotkeys;
  // Revives a hotkey thread that failed or lost access, and refreshes the
  // input-monitoring state.
  std::function<void(AppState&)> keep_shot_hotkeys_alive;

  template <typename Visit>
  void each(Visit&& visit) const {
    visit("dispatch_shot_hotkey", dispatch_shot_hotkey);
    visit("open_display_picker", open_display_picker);
    visit("open_window_picker", open_window_picker);
    visit("open_area_picker", open_area_picker);
    visit("open_settings", open_settings);
    visit("open_shot_history", open_shot_history);
    visit("start_shot_translate", start_shot_translate);
    visit("open_shot_toast", open_shot_toast);
    visit("annotate_opened_shot", annotate_opened_shot);
    visit("open_screen_recording_settings", open_screen_recording_settings);
    visit("present_shot", present_shot);
    visit("open_shot_annotate", open_shot_annotate);
    visit("open_shot_annotate_package", open_shot_annotate_package);
    visit("append_to_editor", append_to_editor);
    visit("apply_default_look", apply_default_look);
    visit("close_shot_ocr", close_shot_ocr);
    visit("open_shot_ocr", open_shot_ocr);
    visit("close_shot_pickers", close_shot_pickers);
    visit("set_shot_pickers_capturing", set_shot_pickers_capturing);
    visit("note_shot_session_captured", note_shot_session_captured);
    visit("shot_picking_active", shot_picking_active);
    visit("open_area_picker_to_append", open_area_picker_to_append);
    visit("rebuild_shot_hotkeys", rebuild_shot_hotkeys);
    visit("keep_shot_hotkeys_alive", keep_shot_hotkeys_alive);
  }

  // A window opened on its own (a view test) reaches no flow: the bar falls
  // back to the actions of the same meaning, the rest is skipped.
  static WindowFlows unwired() { return {}; }
};

struct CaptureServices {
  static constexpr const char* kName = "CaptureServices";

  // Saves the shot as a new PNG into the screenshot folder and the history,
  // returning its path; none on failure (with `error` set). Runs OFF the UI
  // thread: it must not touch widgets; the caller shows the toast.
  std::function<std::optional<std::filesystem::path>(const orvel_app::settings::Settings&,
                                                     const CapturedShot&, std::string* error)>
      persist_shot;
  // Shows a file selected in the file manager.
  std::function<void(const std::filesystem::path&)> reveal_path;
  // Asks the user for a new file path in `folder`, suggesting `name`; none
  // when cancelled.
  std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& folder,
                                                     const QString& name)>
      ask_save_path;
  // The scrolling session's host (the X server through the capture layer).
  std::function<std::shared_ptr<orvel_app::screenshot::ScrollHost>()> scroll_host;
  // Whether synthetic scrolling can be driven (XTest here).
  std::function<bool()> can_drive_scrolling;
  // Focuses (and clicks into) the window at a point before a scrolling run.
  std::function<void(double x, double y)> focus_target;
  // The "Accessibility" settings link; opens nothing harmful here.
  std::function<void()> open_accessibility_settings;

  template <typename Visit>
  void each(Visit&& visit) const {
    visit("persist_shot", persist_shot);
    visit("reveal_path", reveal_path);
    visit("ask_save_path", ask_save_path);
    visit("scroll_host", scroll_host);
    visit("can_drive_scrolling", can_drive_scrolling);
    visit("focus_target", focus_target);
    visit("open_accessibility_settings", open_accessibility_settings);
  }

  // These are the desktop's edges, so a window opened on its own uses the
  // real ones: the same record the launcher installs.
  static CaptureServices unwired();
};

// The installed interfaces.
const WindowFlows& window_flows();
const CaptureServices& capture_services();

}  // namespace orvel_ui::windows
