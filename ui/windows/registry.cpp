#include "ui/windows/registry.hpp"

#include <cstdio>

#include "ui/native/capture_visibility.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/window_layer.hpp"

namespace orvel_ui::windows {

// ---- registry -----------------------------------------------------------------

QWidget* reach(const WindowHandle& handle) {
  QWidget* w = handle.data();
  if (w == nullptr) return nullptr;
  // A window that was asked to close and is waiting for its deletion counts as gone.
  if (w->testAttribute(Qt::WA_WState_Hidden) && w->property("orvel_removed").toBool()) return nullptr;
  return w;
}

QWidget* open_or_focus(WindowHandle& field, const std::function<QWidget*(std::string* error)>& open,
                       const char* failure_prefix) {
  if (QWidget* live = reach(field)) {
    native::force_window_front(live);
    return live;
  }
  field.clear();
  std::string error;
  QWidget* opened = open ? open(&error) : nullptr;
  if (opened == nullptr) {
    if (error.empty()) error = "window not found";
    std::fprintf(stderr, "%s: %s\n", failure_prefix, error.c_str());
    return nullptr;
  }
  field = opened;
  return opened;
}

void close_registered(WindowHandle& field) {
  if (QWidget* w = reach(field)) {
    w->setProperty("orvel_removed", true);
    w->hide();
    w->deleteLater();
  }
  field.clear();
}

void close_registered(WindowList& list) {
  for (auto& handle : list) close_registered(handle);
  list.clear();
}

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
