// What the user hears after answering Take Over: the Print chords that stay
// with another client (the window manager grabbed them first).
#pragma once

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

// Once the grabs that follow the Take Over answer are in place: a toast
// naming each Print chord another client holds, which therefore cannot be
// taken over.
void tell_print_keys_held_elsewhere(AppState& app);

}  // namespace orvel_ui::windows
