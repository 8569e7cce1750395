// The shell's view of the windows: everything the shell (the launch step,
// the pumps, the recording controller, the actions) asks of the window layer.
// The shell never includes a window; the launcher installs this record once
// (ui/wiring.hpp), built by `windows::make_window_layer`.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "capture/hotkeys.hpp"
#include "core/channel.hpp"
#include "ui/shell/launch.hpp"

namespace orvel_ui {

struct WindowLayer {
  static constexpr const char* kName = "WindowLayer";

  // ---- recording aids and bars (the recording controller) ----------------
  std::function<void()> close_area_guide;
  std::function<void()> sync_area_guide;
  std::function<void()> close_camera_pip;
  std::function<void()> open_speaker_notes;
  std::function<void()> close_speaker_notes;
  std::function<void()> close_source_pickers;
  std::function<void()> close_bar_dropdown;
  std::function<void()> switch_to_record_bar;
  std::function<void()> switch_to_capture_control_bar;
  std::function<void()> reveal_editor_loading;
  // Shows the saved recording bundle in the file manager.
  std::function<void(const std::filesystem::path&)> reveal_project_in_finder;
  // Re-reads the capture flags and applies the own-window capture exclusion.
  std::function<void()> apply_capture_visibility;

  // ---- windows the tray, the pumps and the launch step open ---------------
  // Clears the hidden flag and shows the bar of the recording phase.
  std::function<void()> open_record_bar;
  std::function<void()> open_settings;
  // The flag says the window opens for the first-run onboarding.
  std::function<void(bool onboarding)> open_permissions;
  std::function<void()> open_shot_history;
  // A click on the launcher, a tray activation or a second start.
  std::function<void()> reveal_from_dock;
  // A short, already localised message the user reads without asking for it.
  std::function<void(const std::string&)> show_notice;
  // The system asks the application to end: every editor with unsaved edits
  // writes its document to the recovery folder (a quit save).
  std::function<void()> keep_unsaved_documents;
  // At start: offers the documents an earlier run kept that way.
  std::function<void()> offer_recovered_documents;

  // ---- hotkeys, links and actions ----------------------------------------
  std::function<void(orvel_capture::ShotHotkey)> dispatch_shot_hotkey;
  // Starts the global screenshot hotkeys and their pump.
  std::function<void()> start_shot_hotkeys;
  // Re-registers the hotkeys from the settings, or with false registers none.
  std::function<void(bool on)> rebuild_shot_hotkeys;
  std::function<void()> keep_shot_hotkeys_alive;
  // The URL pump over the channel the process start fills.
  std::function<void(orvel_core::Receiver<ReceivedLink>)> start_url_pump;
  // Registers the handlers of the actions that open windows and start captures.
  std::function<void()> register_action_handlers;
  // The update check: feed URL, installation id, proxy address.
  std::function<void(const std::string& feed, const std::string& installation_id,
                     const std::optional<std::string>& proxy)>
      check_updates;
  // Tells the user about an update that did not work out (the text shown).
  std::function<void(const QString& text)> show_update_notice;

  // Calls `visit(name, member)` for every member (the wiring test).
  template <typename Visit>
  void each(Visit&& visit) const {
    visit("close_area_guide", close_area_guide);
    visit("sync_area_guide", sync_area_guide);
    visit("close_camera_pip", close_camera_pip);
    visit("open_speaker_notes", open_speaker_notes);
    visit("close_speaker_notes", close_speaker_notes);
    visit("close_source_pickers", close_source_pickers);
    visit("close_bar_dropdown", close_bar_dropdown);
    visit("switch_to_record_bar", switch_to_record_bar);
    visit("switch_to_capture_control_bar", switch_to_capture_control_bar);
    visit("reveal_editor_loading", reveal_editor_loading);
    visit("reveal_project_in_finder", reveal_project_in_finder);
    visit("apply_capture_visibility", apply_capture_visibility);
    visit("open_record_bar", open_record_bar);
    visit("open_settings", open_settings);
    visit("open_permissions", open_permissions);
    visit("open_shot_history", open_shot_history);
    visit("reveal_from_dock", reveal_from_dock);
    visit("show_notice", show_notice);
    visit("keep_unsaved_documents", keep_unsaved_documents);
    visit("offer_recovered_documents", offer_recovered_documents);
    visit("dispatch_shot_hotkey", dispatch_shot_hotkey);
    visit("start_shot_hotkeys", start_shot_hotkeys);
    visit("rebuild_shot_hotkeys", rebuild_shot_hotkeys);
    visit("keep_shot_hotkeys_alive", keep_shot_hotkeys_alive);
    visit("start_url_pump", start_url_pump);
    visit("register_action_handlers", register_action_handlers);
    visit("check_updates", check_updates);
    visit("show_update_notice", show_update_notice);
  }

  // Without a window layer (a test of the shell alone) every call is skipped.
  static WindowLayer unwired() { return {}; }
};

// The installed window layer (ui/wiring.hpp).
const WindowLayer& window_layer();

}  // namespace orvel_ui
