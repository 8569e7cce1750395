// The services a shot window reaches in the rest of the application: saving
// into the history, presenting, the editor, the file manager, the save panel.
//
// The services are function slots with working defaults, so the overlay, the
// pin and the history window run on their own; the capture flows replace the
// slots they own when they start, and tests put recorders in the ones that
// would leave the process (the file manager, the save panel).
#pragma once

#include <QtCore/QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/settings/settings.hpp"
#include "ui/windows/shot/captured_shot.hpp"

class QWidget;

namespace orvel_app {
struct LoadedShotPackage;
}

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

// Services of the rest of the application.
struct ShotServices {
  // Saves the shot as a new PNG into the screenshot folder and the history,
  // returning its path; none on failure (after logging "shot persist: err={}"
  // and showing the toast shot-failed). Runs OFF the UI thread: it must not
  // touch widgets; the caller shows the toast.
  std::function<std::optional<std::filesystem::path>(const orvel_app::settings::Settings&,
                                                     const CapturedShot&, std::string* error)>
      persist_shot;
  // Presents a shot as after a capture (the after-capture dispatcher).
  std::function<void(AppState*, CapturedShot)> present_shot;
  // Opens the annotate editor on a shot, or on a loaded shot package.
  std::function<void(AppState*, CapturedShot)> open_shot_annotate;
  std::function<void(AppState*, orvel_app::LoadedShotPackage)> open_shot_annotate_package;
  // Shows a file selected in the file manager.
  std::function<void(const std::filesystem::path&)> reveal_path;
  // Applies the opening background look to a shot (background thread).
  std::function<CapturedShot(CapturedShot, const orvel_app::settings::Settings&)> apply_default_look;
  // Asks the user for a new file path in `folder`, suggesting `name`; none
  // when cancelled.
  std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& folder,
                                                     const QString& name)>
      ask_save_path;
};
ShotServices& shot_services();
// Whether an annotate editor is installed (not only the stand-in that says
// it is missing).
bool annotate_editor_available();

// The default of persist_shot: ScreenshotPipeline::save into the folder's
// history.
std::optional<std::filesystem::path> persist_shot_default(const orvel_app::settings::Settings& settings,
                                                          const CapturedShot& shot, std::string* error);

// The default reveal: the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems with the file's URI).
void reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace orvel_ui::windows
