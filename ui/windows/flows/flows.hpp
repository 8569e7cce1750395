// The screenshot flows: the path from a capture target to a shot on the
// clipboard, in the screenshot folder, in a pin or in the overlay. The window
// registry they use lives in registry.hpp.
//
// Everything here runs on the UI thread; pixel work (the capture itself, PNG
// encoding) runs on the thread pool and comes back through a queued call that
// is dropped when the application state is gone.
#pragma once

#include <QtWidgets/QWidget>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/contract.hpp"
#include "capture/hotkeys.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/picker_base/picker_host.hpp"
#include "ui/windows/picker_base/selection_geometry.hpp"
#include "ui/windows/registry.hpp"
#include "ui/windows/shot_area_picker/app_state_host.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"

namespace orvel_ui::windows {

// What a capture run takes: a display (its index in the capture layer's
// list), a window, or an area in global screen points (signed origin). The
// pickers keep their selection as a `PickRect` (the stored rectangle's form)
// and a finished shot records its place as a `CaptureRect`; the flows between
// them speak only this one.
using orvel_capture::LiveSource;

// ---- capture run and presentation -------------------------------------------

// Captures `target` off the UI thread (or, for an area with `frozen`, cuts
// nothing new and only post-processes those pixels) and presents the shot,
// which does `action` (none: the settings' own steps). The action is this
// capture's alone: another capture started meanwhile keeps its own.
void run_shot_capture_from(AppState& app, LiveSource target, std::optional<FrozenCrop> frozen = std::nullopt,
                           std::optional<AfterCaptureAction> action = std::nullopt);

// What the worker half of a capture run hands back: the shot, or why none.
struct ShotRunResult {
  std::optional<CapturedShot> shot;
  std::string error;
  // The file is saved, but another process held the history: its entry
  // waits and is written once the history is free.
  bool history_waiting = false;
  // The pictures folder did not answer the save in time: the picture is
  // kept in the recovery folder (offered at the next start) and saved there
  // still, should the folder answer.
  bool folder_silent = false;
};

// How long a capture waits for its save into the pictures folder before it
// shows the shot with the folder counted as silent.
inline constexpr std::chrono::milliseconds kShotSaveLimit{3000};

// The worker half of a capture run, off the UI thread: a new still of
// `target`, or, for an area with `frozen` pixels, only their post-processing.
// `keep_in_history` records the shot in the capture history.
ShotRunResult take_shot(const LiveSource& target, std::optional<FrozenCrop> frozen, orvel_core::ShotMode mode,
                        const orvel_app::settings::Settings& copy, bool keep_in_history);

// Applies the opening look (when any) and runs the after-capture dispatcher
// with `action`, the one the shot's capture was started with (none: the
// settings' own steps). `owned_save` says that `shot.saved_path` is a PNG
// this very capture wrote, the only file the look may rewrite in place.
void present_shot(AppState& app, CapturedShot shot, bool owned_save = false,
                  std::optional<AfterCaptureAction> action = std::nullopt);

// Copies, saves, annotates or pins the shot as `action` asks, or (none)
// copies it and shows the overlay as the settings say.
void dispatch_after_capture(AppState& app, CapturedShot shot, std::optional<AfterCaptureAction> action);

// Puts the shot on the clipboard as "image/png" (one pixel per point when
// `retina_1x` asks for it). Never writes a file.
void copy_shot_to_clipboard(AppState& app, const CapturedShot& shot, bool show_toast);

// Makes sure the shot is saved in the screenshot folder exactly once and
// calls `done` with its path (none after a failure, already logged and toasted).
void persist_shot(AppState& app, const CapturedShot& shot,
                  std::function<void(std::optional<std::filesystem::path>)> done = {});

// The text command "capture-text". The URL handler resolves the region to a
// global rectangle and opens the takeover prompt first when it is due. Sets
// `AppState::shot_flow.ocr_keep_linebreaks` to `linebreaks`, then:
// - with a file path: recognises that image file onto the clipboard (the file
//   is only read);
// - else with a rectangle: recognises it onto the clipboard, no picker;
// - else: opens the area pickers in Ocr mode.
void capture_text(AppState& app, const std::optional<std::filesystem::path>& filepath,
                  const std::optional<orvel_capture::LiveSource::Area>& rect, bool linebreaks);

// A full-screen shot of the display under the pointer, which does `action`.
void capture_fullscreen_under_pointer(AppState& app, std::optional<AfterCaptureAction> action = std::nullopt);

// ---- picking session ----------------------------------------------------------

// Opens one area picker per display in `mode`; a capture from them does
// `action` unless the user picks another there. Closing them without a
// capture hands back a desktop clean-up the session applied.
void open_shot_area_picker_with(AppState& app, ShotPickMode mode,
                                std::optional<InitialBox> initial = std::nullopt,
                                std::optional<AfterCaptureAction> action = std::nullopt);
// Closes every screenshot picker and releases the grabs.
void close_shot_pickers(AppState& app);
// Whether a picking session is open.
bool shot_picking_active();
// While a scrolling capture runs the pickers let input through to the
// scrolled window and hold no grab.
void set_shot_pickers_capturing(AppState& app, bool capturing);
// The picking session ended in a shot (a scrolling capture's result): its
// close is no cancel.
void note_shot_session_captured();

// The stills of every display, taken now, before any picker maps, for the
// area pickers of a session in `mode`; keyed by the display's origin. Empty
// when the pickers must wait for the desktop clean-up to settle and take
// their own.
std::vector<std::pair<QPoint, shot_area_picker::FrozenStill>> freeze_displays(const AppState& app,
                                                                              ShotPickMode mode);

// Opens one window picker per display; a click captures the window (or
// control) under the pointer, and the shot does `action`.
void open_shot_window_picker(AppState& app, std::optional<AfterCaptureAction> action = std::nullopt);
// Ends the window-picker session (its grab, key loop and windows).
void end_shot_window_picker_session(AppState& app);

// The one host that every picker, the countdown and the takeover prompt of
// `app` talk to.
ShotPickerHost& flows_host(AppState& app);

}  // namespace orvel_ui::windows
