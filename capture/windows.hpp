// Quick answers about the windows on screen and the applications owning
// them: the window list, a window's place and owner, the window under the
// pointer, bundle identifiers, bringing an application to the front, and the
// titles of the application's own overlay windows.
//
// Backed here by the X server: the window list is the window manager's
// stacking list (or the root's children without one), a window number is the
// X id of the client window, the owner is its _NET_WM_PID and an
// application's bundle identifier is the class of its windows' WM_CLASS.
// Every call reads the server afresh; nothing is cached. Absence is none, false
// or an empty list, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_capture {

// One on-screen window.
struct OnScreenWindow {
  std::string title;  // empty when the window has no name
  uint64_t number = 0;
  double x = 0;  // top-left corner in global points
  double y = 0;
  uint32_t width = 1;  // at least 1
  uint32_t height = 1;
  int32_t layer = 0;      // 0 for ordinary application windows
  int32_t owner_pid = 0;  // 0 when unknown
  friend bool operator==(const OnScreenWindow&, const OnScreenWindow&) = default;
};

// A rectangle of four floats: x, y, width, height.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

// The on-screen windows, front to back. Minimised windows and desktop
// backgrounds are not on screen.
std::vector<OnScreenWindow> window_list_snapshot();

// The owner of the first on-screen window numbered `number`.
std::optional<int32_t> window_owner_pid(uint64_t number);

// The frame of the first on-screen window numbered `number`.
std::optional<WindowBounds> window_bounds(uint64_t number);

// Whether the window numbered `number` still exists: false once it has been
// closed (destroyed), true while it lives, on screen or not (minimised), and
// when there is no display to ask.
bool window_exists(uint64_t number);

// The front-most window under the pointer that a user would mean (see the
// rules in the source); with `skip_own_overlays` the application's own
// overlays are looked through, without it they end the search with none.
std::optional<uint64_t> window_id_under_cursor(bool skip_own_overlays);

// The same walk for a given point and window list; exposed for tests.
std::optional<uint64_t> window_id_at(const std::vector<OnScreenWindow>& front_to_back, double px, double py,
                                     int32_t own_pid, bool skip_own_overlays);

// The owner of the front-most ordinary (layer 0) window of another process at (x, y).
std::optional<int32_t> app_pid_at_point(double x, double y);

// Brings the application to the front: its front-most window is restored if
// minimised, raised and activated. Does nothing for ids of 0 or less, this
// process, the application already in front, or a process without windows.
void activate_app(int32_t pid);

// The bundle identifier (WM_CLASS class) of the application with process id
// `pid`, taken from its front-most window; none when it has no window.
std::optional<std::string> app_bundle_id(int32_t pid);

// Whether `pid` is present and names the file browser "com.apple.finder"
// (ignoring ASCII case).
bool is_finder_pid(std::optional<int32_t> pid);

// Whether `title`, trimmed, names one of the application's own overlay windows.
bool is_own_overlay_title(std::string_view title);

// Makes the application's overlay windows ("Orvel Overlay", "Orvel Overlay …",
// "Orvel Shot Overlay") transparent to the pointer, or solid again, by
// setting an empty input shape or removing it. Acts only on the main thread;
// elsewhere it does nothing.
void set_overlays_ignore_mouse(bool ignore);

// The rules the window lists and pickers share.

// A window on a non-zero layer counts only when it is no own overlay and is
// either a settings window ("Settings" or "设置", trimmed) or at least
// 700 x 500 points. Layer-0 windows always count.
bool passes_level_rule(int32_t layer, std::string_view title, double width, double height);

// An own window counts as an overlay when its title is an own overlay title,
// or it is untitled (after trimming) and narrower than 400 or lower than 120 points.
bool is_own_overlay_window(std::string_view title, double width, double height);

}  // namespace orvel_capture
