// The application's commands as typed actions: one fixed table of the 45
// action types named "orvel::" + type name, how each is built from the JSON
// value of a key binding written as text, and one handler per type that the
// launch step installs. Key bindings, menus and views dispatch actions; a
// type without a handler does nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace orvel_ui::actions {

enum class ActionType : uint8_t {
  CancelRecording,
  CaptureText,
  CheckUpdates,
  CloseProject,
  ExportProject,
  HideRecordBar,
  ImportImage,
  ImportMedia,
  NewProject,
  NewRecording,
  OpenPermissions,
  OpenProject,
  OpenRecentProject,
  OpenRecents,
  OpenSettings,
  OpenShotHistory,
  PasteFromClipboard,
  PauseRecording,
  QuitApp,
  RecordArea,
  RecordFullScreen,
  RecordMobile,
  RecordWindow,
  RedoEdit,
  RenameProject,
  RestartRecording,
  RestoreShotOverlay,
  RevealInFinder,
  SaveProject,
  ScreenshotArea,
  ScreenshotFullscreen,
  ScreenshotPreviousArea,
  ScreenshotWindow,
  ScrollingCapture,
  ShotUiCancel,
  ShotUiPick,
  ShotUiWindows,
  ShowAbout,
  ShowHome,
  SplitAfterPlayhead,
  SplitAtPlayhead,
  SplitBeforePlayhead,
  StopRecording,
  TranslateText,
  UndoEdit,
};

inline constexpr size_t kActionCount = 45;

// An action value. Two types carry data: ShotUiPick a window number 1 to 4,
// OpenRecentProject the project to open.
struct Action {
  ActionType type;
  uint8_t window_number = 0;
  std::filesystem::path project{};
  friend bool operator==(const Action&, const Action&) = default;
};

// Every type in alphabetical order.
std::span<const ActionType> all_types();
// "orvel::QuitApp".
std::string_view name(ActionType type);
// The type named by "orvel::..."; none for any other text.
std::optional<ActionType> from_name(std::string_view name);
// The documentation text (only the two data-carrying types have one).
std::optional<std::string_view> documentation(ActionType type);

// Builds an action from the JSON value of a binding written as text.
// Data-free types accept any value; the data-carrying types always fail
// ("orvel::ShotUiPick cannot be built from JSON").
std::expected<Action, std::string> build(ActionType type, const orvel_core::json::Value& value);

// Handlers: one per type, installed by the launch step; setting one again
// replaces it.
using Handler = std::function<void(const Action&)>;
void set_handler(ActionType type, Handler handler);
void clear_handlers();
bool has_handler(ActionType type);
// Runs the type's handler; false (and nothing happens) when it has none.
bool dispatch(const Action& action);
inline bool dispatch(ActionType type) { return dispatch(Action{.type = type}); }

// The handlers the shell itself owns (recording controls, quit, the
// state-only project actions), in the launch order.
void register_handlers();

}  // namespace orvel_ui::actions
