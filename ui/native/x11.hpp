// Small X11 helpers over Qt's own server connection, for the window helpers
// that Qt does not offer (stacking order, EWMH states, input shapes).
// Everything here runs on the UI thread and does nothing (or answers
// nothing) when the application does not run on the xcb platform.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string_view>
#include <vector>

class QWidget;

namespace orvel_ui::native::x11 {

// Qt's connection and the root of its default screen; null / none off X11.
xcb_connection_t* connection();
xcb_window_t root();

// Waits until the server has handled every request sent so far.
void sync();

// The X window of a top-level widget; none when it has no native window yet.
std::optional<xcb_window_t> window_of(const QWidget* window);

// The root's child that holds `window` (the window manager's frame, or the
// window itself when it is not reparented or override-redirect).
std::optional<xcb_window_t> frame_of(xcb_window_t window);

// The root's children, bottom to top.
std::vector<xcb_window_t> stacking_order();

// The stacking order and the frame_of() of each of `windows` (none where a
// window is gone), asked of the server together: one round trip for each
// level of parents instead of one for every window and level.
struct StackingAndFrames {
  std::vector<xcb_window_t> order;
  std::vector<std::optional<xcb_window_t>> frames;
};
StackingAndFrames stacking_order_and_frames(const std::vector<xcb_window_t>& windows);

// An atom by name, interned once per process.
xcb_atom_t atom(std::string_view name);

// Whether a compositing manager owns the screen's _NET_WM_CM_Sn selection.
bool compositor_running();

// Whether a window mapped without a background shows the screen beneath it
// until it is painted: the server keeps no contents of its own for the
// window (no compositing manager, and not Xwayland, which keeps every window
// apart). Whether a compositing manager runs is asked of the server each
// call (a round trip).
bool screen_shows_through_new_windows();

// Lays black of opacity `alpha` (0..1) over what the mapped `window` shows,
// blended by the server, which is sent none of its pixels; false when that
// cannot be done (off X11, no RENDER, a window of another depth than the
// screen's).
bool darken_on_server(const QWidget* window, double alpha);

// Adds or removes an EWMH `_NET_WM_STATE_*` state of a mapped window through
// the window manager (and on the property itself while unmapped).
void set_net_wm_state(const QWidget* window, std::string_view state, bool on);

// The same on the property itself, for a window about to be mapped (the
// window manager reads it when it takes the window on).
void set_net_wm_state_property(const QWidget* window, std::string_view state, bool on);

// Whether the window's _NET_WM_STATE property lists `state`.
bool has_net_wm_state(const QWidget* window, std::string_view state);

}  // namespace orvel_ui::native::x11
