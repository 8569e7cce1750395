// The top-level client windows as the window manager stacks them, with the
// properties the window lists, pickers and captures read.
//
// With an EWMH window manager the list is _NET_CLIENT_LIST_STACKING. Without
// one (a bare X server) it is the root's children: InputOutput windows that
// are not override-redirect, bottom to top.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/x11/connection.hpp"
#include "capture/x11/geometry.hpp"

namespace orvel_capture::x11 {

// Window levels, numbered like the macOS levels the application's rules were
// written for: only 0 (ordinary windows) versus the rest matters to them.
namespace level {
inline constexpr int32_t kNormal = 0;
inline constexpr int32_t kFloating = 3;  // utility and toolbar windows, "always on top"
inline constexpr int32_t kDock = 20;     // panels and docks
inline constexpr int32_t kPopUp = 101;   // menus, tooltips, notifications, override-redirect windows
}  // namespace level

struct ClientWindow {
  xcb_window_t id = XCB_WINDOW_NONE;  // the client window, which carries the properties
  std::string title;                  // _NET_WM_NAME, else WM_NAME; empty when neither is text
  std::string wm_instance;            // first string of WM_CLASS
  std::string wm_class;               // second string of WM_CLASS: the application's identifier here
  int32_t pid = 0;                    // _NET_WM_PID, 0 when not set
  PixelRect bounds;                   // the visible frame (decorations in, client-side shadows out)
  int32_t layer = level::kNormal;
  bool viewable = false;  // mapped with every ancestor mapped
  bool hidden = false;    // minimised (_NET_WM_STATE_HIDDEN)
  bool desktop = false;   // a desktop-background window (_NET_WM_WINDOW_TYPE_DESKTOP)

  // On screen as the window lists mean it: viewable, not minimised, not the desktop.
  bool on_screen() const { return viewable && !hidden && !desktop; }
  // The application identifier: the WM_CLASS class, else its instance.
  const std::string& app_id() const { return wm_class.empty() ? wm_instance : wm_class; }
};

// Whether an EWMH window manager announces itself (_NET_SUPPORTING_WM_CHECK).
bool window_manager_running(const Connection& conn);

// Whether a compositing manager owns _NET_WM_CM_S<screen>.
bool compositing_manager_running(const Connection& conn);

// Every client window, bottom to top (including minimised ones when a window
// manager lists them).
std::vector<ClientWindow> list_clients(const Connection& conn);

// The properties and frame of `windows`, in the given order; a window that no
// longer exists is left out.
std::vector<ClientWindow> describe_windows(const Connection& conn, const std::vector<xcb_window_t>& windows);

// The ancestor of `window` that is a child of the root (the window manager's
// frame, or the window itself); none when the window does not exist.
std::optional<xcb_window_t> toplevel_of(const Connection& conn, xcb_window_t window);
// The same for each of `windows`, in their order, asked a level at a time for
// all of them: one round trip per level, not one per window and level.
std::vector<std::optional<xcb_window_t>> toplevels_of(const Connection& conn,
                                                      const std::vector<xcb_window_t>& windows);

// The pointer in root coordinates; none when it is on another screen.
std::optional<std::pair<double, double>> pointer_position(const Connection& conn);

// The current desktop's work area (_NET_WORKAREA) in root coordinates: the
// screen less the edges that panels reserve. None when the window manager
// publishes none.
std::optional<PixelRect> work_area(const Connection& conn);

// The strips of the screen that on-screen panels and docks reserve
// (_NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT), in root coordinates, each
// with the screen edge it hangs from.
struct ReservedEdge {
  enum class Side : uint8_t { Left, Right, Top, Bottom } side;
  PixelRect strip;
};
std::vector<ReservedEdge> reserved_edges(const Connection& conn);

// The active window: _NET_ACTIVE_WINDOW, or the input focus without a
// window manager. None when nothing has the focus.
std::optional<xcb_window_t> active_window(const Connection& conn);

// _NET_WM_PID of `window`, when set and positive.
std::optional<int32_t> window_pid(const Connection& conn, xcb_window_t window);

// The process owning the active window (the frontmost application); none
// when nothing is active or its owner is unknown.
std::optional<int32_t> active_window_pid(const Connection& conn);

}  // namespace orvel_capture::x11
