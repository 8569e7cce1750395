// Opening and closing the recording aids (the camera picture-in-picture and
// the speaker notes) and the permissions window, with their handles in
// AppState; the rules by which the record bar keeps the aids in step with a
// take; and the end of a take that no editor follows.
//
// Everything here runs on the UI thread.
#pragma once

#include "app/recording/live_types.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::record_aids {

// Opens the camera window for the running take (nothing without a live
// session, or when one is open already) and registers it.
void open_camera_pip(AppState& state);
// The same with a given frame slot (a take's own, or a stand-in camera's).
void open_camera_pip_with(AppState& state, orvel_app::live::SharedCameraPreview slot);
void close_camera_pip(AppState& state);

// Opens and registers the notes window unless one is open.
void open_speaker_notes(AppState& state);
void close_speaker_notes(AppState& state);

// Opens the permissions window, or brings the open one to the front (its
// first `onboarding` stays); then the application comes to the front.
void open_permissions(AppState& state, bool onboarding);

// Once a second from the record bar: the notes follow `show_speaker_notes`
// and the phase, the camera window follows the take's camera track and
// `hide_camera_preview`.
void keep_aids_in_step(AppState& state);

// The end of a take without an editor: shortly after, the camera window and
// the record bar go.
void reveal_editor_loading(AppState& state);

}  // namespace orvel_ui::windows::record_aids
