// Files dropped on the bar in Screenshot mode: image files and shot packages
// open in the annotate editor one after another, at least 90 ms apart, at
// most `kMaxDroppedFiles` of one drop.
#pragma once

#include <filesystem>
#include <vector>

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::capture_control_bar {

inline constexpr size_t kMaxDroppedFiles = 20;
inline constexpr int kDropSpacingMs = 90;

// Filters the dropped paths; shows "That isn't an image" when none passes,
// otherwise opens them in drop order (the task outlives the bar).
void handle_drop(AppState& state, const std::vector<std::filesystem::path>& paths);

}  // namespace orvel_ui::windows::capture_control_bar
