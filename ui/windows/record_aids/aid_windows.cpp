#include "ui/windows/record_aids/aid_windows.hpp"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <cstdio>
#include <memory>

#include "ui/dlog.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/record_aids/camera_pip.hpp"
#include "ui/windows/record_aids/permissions.hpp"
#include "ui/windows/record_aids/speaker_notes.hpp"
#include "ui/windows/registry.hpp"

namespace orvel_ui::windows::record_aids {

namespace {

// The screen of the bar a take's aids go with: the record bar, which stands
// on its take's screen, else the capture bar while no take runs yet; the
// pointer's without a bar.
QScreen* aid_screen(AppState& state) {
  QWidget* bar = state.registry.find(WindowSlot::RecordBar);
  if (bar == nullptr || !bar->isVisible()) bar = state.registry.find(WindowSlot::CaptureBar);
  if (bar != nullptr && bar->isVisible() && bar->screen() != nullptr) return bar->screen();
  return pointer_screen();
}

}  // namespace

// ---- camera picture-in-picture --------------------------------------------------

void open_camera_pip(AppState& state) {
  if (state.registry.find(WindowSlot::CameraPip) != nullptr || !state.take.session()) return;
  open_camera_pip_with(state, state.take.session()->camera_preview());
}

void open_camera_pip_with(AppState& state, orvel_app::live::SharedCameraPreview slot) {
  if (state.registry.find(WindowSlot::CameraPip) != nullptr) return;
  state.registry.forget(WindowSlot::CameraPip);
  auto* view = open_window(
      std::make_unique<camera_pip::CameraPipView>(&state, std::move(slot)),
      camera_pip::CameraPipView::window_options(state.settings->recording.pip_corner, aid_screen(state)));
  if (view == nullptr) {
    std::fprintf(stderr, "Could not open the camera overlay: %s\n", last_window_error().c_str());
    return;
  }
  state.registry.open(WindowSlot::CameraPip, view->window());
  sync_capture_visibility(state);
}

void close_camera_pip(AppState& state) {
  if (!state.registry.registered(WindowSlot::CameraPip)) return;
  state.registry.close(WindowSlot::CameraPip);
}

// ---- speaker notes ------------------------------------------------------------------

namespace {

// Puts the panel beside the bar that is showing (the record bar during a
// take, else the capture control bar), whatever width that bar has now.
void place_speaker_notes(AppState& state) {
  QWidget* notes = state.registry.find(WindowSlot::SpeakerNotes);
  if (notes == nullptr) return;
  QWidget* bar = state.registry.find(WindowSlot::RecordBar);
  if (bar == nullptr || !bar->isVisible()) bar = state.registry.find(WindowSlot::CaptureBar);
  if (bar == nullptr || !bar->isVisible()) return;
  QScreen* screen = bar->screen();
  if (screen == nullptr) return;
  const QPoint origin = speaker_notes::panel_origin_beside(screen->geometry(), bar->frameGeometry());
  if (notes->pos() != origin) notes->move(origin);
}

}  // namespace

void open_speaker_notes(AppState& state) {
  // The bars ask for the panel every second: an open one is left as it is,
  // never activated again, or it would take the keyboard from the
  // application being recorded each time. It only follows the bar's frame.
  if (state.registry.find(WindowSlot::SpeakerNotes) != nullptr) {
    place_speaker_notes(state);
    return;
  }
  state.registry.forget(WindowSlot::SpeakerNotes);
  auto* view = open_window(std::make_unique<speaker_notes::SpeakerNotesView>(&state),
                           speaker_notes::SpeakerNotesView::window_options(aid_screen(state)));
  if (view == nullptr) {
    std::fprintf(stderr, "Could not open the speaker notes: %s\n", last_window_error().c_str());
    return;
  }
  state.registry.open(WindowSlot::SpeakerNotes, view->window());
  place_speaker_notes(state);
  sync_capture_visibility(state);
}

void close_speaker_notes(AppState& state) {
  if (!state.registry.registered(WindowSlot::SpeakerNotes)) return;
  // Closing hides the panel first, which writes what is still unsaved.
  state.registry.close(WindowSlot::SpeakerNotes);
}

// ---- permissions ---------------------------------------------------------------------

void open_permissions(AppState& state, bool onboarding) {
  QWidget* win = state.registry.open_or_focus(
      WindowSlot::Permissions,
      [&state, onboarding](std::string* error) -> QWidget* {
        auto* view = open_window(std::make_unique<permissions::PermissionsView>(&state, onboarding),
                                 permissions::PermissionsView::window_options());
        if (view == nullptr) {
          *error = "window";
          return nullptr;
        }
        return view->window();
      },
      "Could not open the permission settings");
  if (win == nullptr) return;
  win->activateWindow();
  win->raise();
  state.notify(StateChange::Windows);
}

// ---- the record bar's rules ----------------------------------------------------------

void keep_aids_in_step(AppState& state) {
  const auto& rec = state.settings->recording;
  if (rec.show_speaker_notes && phase_before_saving(state.take.phase())) {
    open_speaker_notes(state);
  } else {
    close_speaker_notes(state);
  }
  const bool open = state.registry.find(WindowSlot::CameraPip) != nullptr;
  const bool live =
      state.take.phase() == RecordingPhase::Recording || state.take.phase() == RecordingPhase::Paused;
  if (state.take.camera() && live) {
    if (!open && !rec.hide_camera_preview) open_camera_pip(state);
    if (open && rec.hide_camera_preview) close_camera_pip(state);
  } else if (open && rec.hide_camera_preview) {
    close_camera_pip(state);
  }
}

void reveal_editor_loading(AppState& state) {
  dlog::log("reveal_editor_loading: light record (no editor)");
  QPointer<AppState> st(&state);
  QTimer::singleShot(16, &state, [st] {
    if (!st || QCoreApplication::closingDown()) return;
    close_camera_pip(*st);
    st->registry.close(WindowSlot::RecordBar);
  });
}

}  // namespace orvel_ui::windows::record_aids
