// What a shot window asks of the rest of the application beyond its two
// interfaces (ui/windows/window_ports.hpp): the default way a shot is saved
// into the history, and whether an editor is there to hand a shot to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/settings/settings.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"

namespace orvel_ui::windows {

// Whether an annotate editor is installed (not only the stand-in that says
// it is missing).
bool annotate_editor_available();

// The default of persist_shot: ScreenshotPipeline::save into the folder's
// history.
std::optional<std::filesystem::path> persist_shot_default(const orvel_app::settings::Settings& settings,
                                                          const CapturedShot& shot, std::string* error);

}  // namespace orvel_ui::windows
