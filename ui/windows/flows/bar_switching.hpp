// The swap from the capture control bar to the record bar, and the record
// bar's own opening and closing. The swap back (and the capture bar's side)
// lives with the capture control bar (capture_control_bar/windows.hpp).
//
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

// Closes the capture control bar (even while the bars are hidden) and, unless
// they are hidden, brings up the record bar without taking the focus from
// the window the user works in. A record bar handle that went stale is
// dropped by a deferred retry, which spawns a new bar while a take runs.
void switch_to_record_bar(AppState& state);

// Opens the record bar window when none is registered; stores its handle,
// clears the hidden flag, applies the capture rules and syncs the area guide
// and the speaker notes.
void spawn_record_bar(AppState& state);

// Closes the record bar window; one that cannot be reached is tried again
// after the current event, `retries` more times, then forgotten.
void close_record_bar(AppState& state, uint8_t retries = 2);

}  // namespace orvel_ui::windows
