// Scrolling another application's window without the user: finding the
// window under a point, bringing it to the front, clicking into it on
// request, and posting scroll-wheel steps; plus a memory of the window order
// from before the application's own overlays covered the screen.
//
// Backed here by the X server: synthetic pointer motion, clicks and wheel
// steps go through XTest (wheel buttons 4 and 5 scroll up and down, 6 and 7
// left and right, one button click per line); a click meant for a process
// whose window is covered at the point is sent to that window directly
// (SendEvent). Windows are raised and focused through the window manager
// (_NET_ACTIVE_WINDOW) or, without one, by restacking and focusing them. An
// application is identified by its WM_CLASS, as elsewhere.
//
// While synthetic input is posted, the application's own overlays let the
// pointer through (`set_overlays_ignore_mouse`), counted so that nested and
// concurrent passes keep them transparent until the last one ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "capture/windows.hpp"

namespace orvel_capture {

// The window (or only the process) that scrolling is driven in.
struct ScrollTarget {
  uint64_t window_id = 0;  // 0 when only the process is known
  int32_t pid = 0;
  WindowBounds frame;  // all zero when only the process is known
  friend bool operator==(const ScrollTarget&, const ScrollTarget&) = default;
};

// Finds the target at (px, py) (or takes `known`), brings its window to the
// front and, with `click`, moves the pointer there and clicks (office
// applications only get the pointer move: a click could edit the document).
// The target is searched in the remembered window order first, then in the
// current one, then as the owner of the window at the point. Blocks for up
// to a few hundred milliseconds with `click`; meant for a worker thread.
std::optional<ScrollTarget> focus_scroll_target(const std::optional<ScrollTarget>& known, double px,
                                                double py, bool click);

// Posts `repeat` (at least 1) wheel steps of |lines| (at least 1) lines each
// at the pointer: towards the end of the document (down, right) with
// `reverse`, towards its start without; sideways with `horizontal`.
void post_scroll_lines(int32_t lines, uint32_t repeat, bool reverse, bool horizontal);

// Whether an application, by its identifier (WM_CLASS here), belongs to an
// office suite whose documents must not be clicked into while scrolling.
bool is_document_scroll_family(std::string_view bundle_id);

// The remembered window order: taken before the application's overlays
// appear, read by `focus_scroll_target`.
void remember_scroll_zorder();
void remember_scroll_zorder_if_empty();
void forget_scroll_zorder();

// The last process id of at least 1 that `focus_scroll_target` found; 0
// before the first.
int32_t last_scroll_target_pid();
// Forgets that process id, so that a new scrolling capture which focuses no
// window never brings back the application of an earlier one (or, after the
// id was reused, an unrelated one).
void forget_scroll_target_pid();

// The overlay pass-through: while the depth is above 0 the application's own
// overlays ignore the pointer. The window layer reads the depth when it
// shows an overlay and applies the same setting. `begin` and `end` always
// come in pairs; the first `begin` off the main thread waits 16 ms so that
// the main thread can apply the change.
int32_t overlay_passthrough_depth();
void begin_overlay_passthrough();
void end_overlay_passthrough();

// Runs a task on the main (UI) thread later. Overlay windows are changed
// only there; off the main thread the pass-through queues the change
// through the poster that the application shell installs at start (for
// instance with QMetaObject::invokeMethod on the application object).
// Without one, changes asked for off the main thread are dropped: no
// overlay windows exist without the shell.
using MainThreadPoster = std::function<void(std::function<void()>)>;
void set_main_thread_poster(MainThreadPoster poster);

}  // namespace orvel_capture
