#include "ui/shell/actions.hpp"

#include <array>
#include <map>

#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"

namespace orvel_ui::actions {

namespace {

constexpr std::array<std::string_view, kActionCount> kNames = {
    "orvel::CancelRecording",
    "orvel::CaptureText",
    "orvel::CheckUpdates",
    "orvel::CloseProject",
    "orvel::ExportProject",
    "orvel::HideRecordBar",
    "orvel::ImportImage",
    "orvel::ImportMedia",
    "orvel::NewProject",
    "orvel::NewRecording",
    "orvel::OpenPermissions",
    "orvel::OpenProject",
    "orvel::OpenRecentProject",
    "orvel::OpenRecents",
    "orvel::OpenSettings",
    "orvel::OpenShotHistory",
    "orvel::PasteFromClipboard",
    "orvel::PauseRecording",
    "orvel::QuitApp",
    "orvel::RecordArea",
    "orvel::RecordFullScreen",
    "orvel::RecordMobile",
    "orvel::RecordWindow",
    "orvel::RedoEdit",
    "orvel::RenameProject",
    "orvel::RestartRecording",
    "orvel::RestoreShotOverlay",
    "orvel::RevealInFinder",
    "orvel::SaveProject",
    "orvel::ScreenshotArea",
    "orvel::ScreenshotFullscreen",
    "orvel::ScreenshotPreviousArea",
    "orvel::ScreenshotWindow",
    "orvel::ScrollingCapture",
    "orvel::ShotUiCancel",
    "orvel::ShotUiPick",
    "orvel::ShotUiWindows",
    "orvel::ShowAbout",
    "orvel::ShowHome",
    "orvel::SplitAfterPlayhead",
    "orvel::SplitAtPlayhead",
    "orvel::SplitBeforePlayhead",
    "orvel::StopRecording",
    "orvel::TranslateText",
    "orvel::UndoEdit",
};

constexpr std::array<ActionType, kActionCount> kTypes = [] {
  std::array<ActionType, kActionCount> out{};
  for (size_t i = 0; i < kActionCount; ++i) out[i] = static_cast<ActionType>(i);
  return out;
}();

std::map<ActionType, Handler>& handlers() {
  static std::map<ActionType, Handler> table;
  return table;
}

void close_recording_aids() {
  auto& h = window_layer();
  if (h.close_area_guide) h.close_area_guide();
  if (h.close_camera_pip) h.close_camera_pip();
  if (h.close_speaker_notes) h.close_speaker_notes();
}

}  // namespace

std::span<const ActionType> all_types() { return kTypes; }

std::string_view name(ActionType type) { return kNames[static_cast<size_t>(type)]; }

std::optional<ActionType> from_name(std::string_view text) {
  for (size_t i = 0; i < kActionCount; ++i) {
    if (kNames[i] == text) return static_cast<ActionType>(i);
  }
  return std::nullopt;
}

std::optional<std::string_view> documentation(ActionType type) {
  if (type == ActionType::ShotUiPick) return "隐藏截屏：数字键 1–4 对应当前标了号的 Orvel 窗口。";
  if (type == ActionType::OpenRecentProject) return "打开「文件」菜单里列出的最近工程。";
  return std::nullopt;
}

std::expected<Action, std::string> build(ActionType type, const orvel_core::json::Value&) {
  if (type == ActionType::ShotUiPick || type == ActionType::OpenRecentProject)
    return std::unexpected(std::string(name(type)) + " cannot be built from JSON");
  return Action{.type = type};
}

void set_handler(ActionType type, Handler handler) { handlers()[type] = std::move(handler); }

void clear_handlers() { handlers().clear(); }

bool has_handler(ActionType type) { return handlers().contains(type); }

bool dispatch(const Action& action) {
  auto it = handlers().find(action.type);
  if (it == handlers().end() || !it->second) return false;
  // A copy: a handler may replace handlers while it runs.
  Handler handler = it->second;
  handler(action);
  return true;
}

void register_handlers() {
  using T = ActionType;
  set_handler(T::StopRecording, [](const Action&) {
    AppState& s = state::app_state();
    switch (s.take.phase()) {
      case RecordingPhase::Starting:
        s.take.request_cancel();
        s.notify(StateChange::Recording);
        break;
      case RecordingPhase::Recording:
        s.fold_segment();
        [[fallthrough]];
      case RecordingPhase::Paused:
        s.begin_save();
        s.notify(kTakeSaved);
        break;
      default:
        break;
    }
    close_recording_aids();
  });
  set_handler(T::PauseRecording, [](const Action&) {
    AppState& s = state::app_state();
    s.toggle_pause();
    s.notify(kTakeStep);
  });
  set_handler(T::CancelRecording, [](const Action&) {
    AppState& s = state::app_state();
    s.discard_recording(false);
    s.notify(kTakeStep);
    close_recording_aids();
  });
  set_handler(T::RestartRecording, [](const Action&) {
    AppState& s = state::app_state();
    s.discard_recording(true);
    s.notify(kTakeStep);
  });
  set_handler(T::OpenPermissions, [](const Action&) {
    (void)state::app_state();
    if (auto& open = window_layer().open_permissions) open(false);
  });
  set_handler(T::QuitApp, [](const Action&) { shell::quit_app(); });
  for (T type : {T::NewProject, T::OpenProject, T::OpenRecents, T::OpenRecentProject, T::RenameProject}) {
    set_handler(type, [](const Action&) { (void)state::app_state(); });
  }
}

}  // namespace orvel_ui::actions
