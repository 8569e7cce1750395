// The application's own windows that captures must never show (its overlays,
// pickers and toasts). X11 has no per-window "keep out of captures" flag, so
// the capture layer keeps a registry of such windows and every still and
// stream honours it: the registered windows that lie over the captured area
// are unmapped for the moment of the grab and mapped again right after.
//
// While the registry holds a window, the capture connection asks the server
// to keep every top-level window's contents off screen (Composite automatic
// redirection). Unmapping an overlay then reveals the real contents beneath
// it at once, instead of stale overlay pixels that the windows below would
// only repaint later. The redirection ends with the last registered window
// (or the connection).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "capture/x11/connection.hpp"
#include "capture/x11/geometry.hpp"

namespace orvel_capture::x11 {

// Adds `window` (a top-level window of this process) to the registry.
// Thread-safe; adding a registered window again does nothing.
void exclude_window(xcb_window_t window);

// Removes `window` from the registry. Thread-safe; unknown windows are ignored.
void include_window(xcb_window_t window);

// The registered windows, in the order they were added.
std::vector<xcb_window_t> excluded_windows();

// Unmaps windows for its lifetime and maps them back when it ends. It also
// holds the process-wide capture lock, so two captures never see each
// other's half-hidden windows.
class HiddenWindows {
 public:
  // Hides the top-level windows of the registered windows and of `extra`
  // that are viewable and overlap `area` (root coordinates), except the
  // top-level of `keep` (the window being captured), then waits until the
  // screen shows what lies beneath them.
  HiddenWindows(std::shared_ptr<const Connection> conn, PixelRect area,
                const std::vector<xcb_window_t>& extra = {}, xcb_window_t keep = XCB_WINDOW_NONE);
  HiddenWindows(const HiddenWindows&) = delete;
  HiddenWindows& operator=(const HiddenWindows&) = delete;
  ~HiddenWindows();

  // The top-level windows that were unmapped, bottom to top.
  const std::vector<xcb_window_t>& hidden() const { return hidden_; }

 private:
  std::unique_lock<std::mutex> lock_;  // the process-wide capture lock
  std::shared_ptr<const Connection> conn_;
  std::vector<xcb_window_t> hidden_;
  // Per hidden window: whether a window manager decides its mapping (a
  // frame it made), so that mapping it again has to go round the manager.
  std::vector<bool> managed_;
};

}  // namespace orvel_capture::x11
