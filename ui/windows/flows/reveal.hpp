// Bringing the application forward and showing files in the file manager.
//
// `reveal_from_dock` decides what a click on the launcher, a tray activation
// or a second start brings forward: the open annotate editors, else a
// visible settings window, else the bar of the recording phase, and nothing
// while a capture UI is on screen or a bar or overlay already shows.
//
// Everything here runs on the UI thread and never waits for the desktop or
// a folder.
#pragma once

#include <filesystem>

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

void reveal_from_dock(AppState& app);

// Shows `path` selected in the file manager
// (org.freedesktop.FileManager1.ShowItems on the session bus); where no file
// manager answers, opens the folder that holds it.
void show_in_file_manager(const std::filesystem::path& path);

// Shows a recording bundle in the file manager when it exists (looked at
// off the UI thread, so the showing follows a moment later); a path that is
// empty, holds a NUL byte or names nothing is left alone, silently, and one
// whose folder does not answer within a short limit is said so.
void reveal_project_in_finder(const std::filesystem::path& bundle);

}  // namespace orvel_ui::windows
