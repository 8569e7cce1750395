#include "ui/windows/registry.hpp"

#include <cstdio>

#include "ui/native/capture_visibility.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/window_layer.hpp"

namespace orvel_ui::windows {

void sync_capture_visibility(AppState& app) {
  const bool recording_active = phase_in_take(app.take.phase());
  bool bar_visible;
  const int64_t bar_window = native::BAR_WINDOW_NUMBER.load();
  const auto& s = *app.settings;
  if (s.last_source == orvel_app::settings::CaptureSourceKind::Window && s.last_window && bar_window > 0 &&
      static_cast<int64_t>(*s.last_window) == bar_window) {
    // The window being recorded is the bar itself.
    bar_visible = recording_active;
  } else {
    bar_visible = recording_active && !s.recording.hide_orvel;
  }
  native::RECORDING_ACTIVE.store(recording_active, std::memory_order_release);
  native::BAR_IN_CAPTURE.store(bar_visible, std::memory_order_release);
  native::apply_capture_visibility();
}

// ---- access ----------------------------------------------------------------------

bool ensure_screen_capture_access(AppState& app) {
  if (app.permissions.screen_recording == orvel_capture::PermissionStatus::Granted) return true;
  if (auto& open = window_layer().open_permissions) open(false);
  return false;
}

}  // namespace orvel_ui::windows
