// Saving a finished shot into the history without holding up the UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "ui/windows/shot_record/captured_shot.hpp"

class QObject;

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

// Persists on a worker and calls `done(path)` on the UI thread while
// `receiver` lives. Failures are logged and toasted before `done(none)`.
void persist_shot_async(QObject* receiver, AppState* app, const CapturedShot& shot,
                        std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace orvel_ui::windows
