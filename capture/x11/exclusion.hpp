// The application's own windows that captures must never show (its overlays,
// pickers and toasts). X11 has no per-window "keep out of captures" flag, so
// the capture layer keeps a registry of such windows and every still and
// stream honours it: what lies beneath the registered windows over the
// captured area is painted from the contents of the windows below, and only
// where the server keeps no such contents are they unmapped for the moment
// of the grab and mapped again right after.
//
// While the registry holds a window, the capture connection asks the server
// to keep every top-level window's contents off screen (Composite automatic
// redirection), so the contents beneath an overlay are there to paint (or,
// unmapping it, show at once instead of stale overlay pixels that the
// windows below would only repaint later). The redirection ends with the
// last registered window (or the connection), or with the still that
// asked for it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "capture/x11/connection.hpp"
#include "capture/x11/geometry.hpp"
#include "capture/x11/grab.hpp"

namespace orvel_capture::x11 {

// Adds `window` (a top-level window of this process) to the registry.
// Thread-safe; adding a registered window again does nothing.
void exclude_window(xcb_window_t window);

// Removes `window` from the registry. Thread-safe; unknown windows are ignored.
void include_window(xcb_window_t window);

// The registered windows, in the order they were added.
std::vector<xcb_window_t> excluded_windows();

// While paused (counted; each pause ends with one resume), the registered
// windows do not keep every window redirected: a full-screen window that
// maps meanwhile is neither given a pixmap of its own nor copied to the
// screen at every frame. A still taken meanwhile redirects for itself, as
// without registered windows. Returns once the server has ended the
// redirection, so that a window another connection maps next is not
// redirected.
void pause_redirection();
void resume_redirection();

// Whether the server keeps the windows' contents only because stills left
// windows out by painting beneath them: no registered window and no
// compositing manager asks for it. A window's own contents then stand for
// nothing the user sees, and a still of a window reads the screen instead,
// as it would without the redirection.
bool contents_kept_for_stills_only(const Connection& conn);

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

// The root window's own background, for desktops where nothing publishes
// it (_XROOTPMAP_ID): a colour or tile set straight on the root, as xsetroot
// does. The X protocol has no request that reads a window's background, and
// the root keeps no contents beneath other windows; so a window of ours,
// unseen (its contents kept off screen by Composite, no input), takes the
// root's background as its own and its contents are read instead.
class RootBackdrop {
 public:
  // A backdrop over `area` (root coordinates, cut to the screen); none
  // without Composite, under a compositing manager (which paints the screen
  // itself), or when the server refuses.
  static std::unique_ptr<RootBackdrop> open(std::shared_ptr<const Connection> conn, PixelRect area);
  // The same for a caller that has asked already whether a compositing
  // manager runs.
  static std::unique_ptr<RootBackdrop> open(std::shared_ptr<const Connection> conn, PixelRect area,
                                            bool compositing);
  RootBackdrop(const RootBackdrop&) = delete;
  RootBackdrop& operator=(const RootBackdrop&) = delete;
  ~RootBackdrop();

  xcb_window_t window() const { return window_; }
  // Where it lies, in root coordinates.
  const PixelRect& rect() const { return rect_; }
  // Paints it again from the root's background as it is now.
  void refresh() const;

 private:
  RootBackdrop(std::shared_ptr<const Connection> conn, xcb_window_t window, PixelRect rect)
      : conn_(std::move(conn)), window_(window), rect_(rect) {}
  std::shared_ptr<const Connection> conn_;
  xcb_window_t window_;
  PixelRect rect_;
};

// Leaves the registered windows and `extra` out of a still of `area` (root
// coordinates) without changing what is on screen: nothing is unmapped, so
// a take running meanwhile records every window as it is. What lies beneath
// a left-out window is painted into the still from the contents the server
// keeps for every top-level window (Composite redirection, held while such
// a still lives). Without Composite the windows are unmapped for the moment
// of the grab, as HiddenWindows does. Holds the capture lock.
class LeftOutWindows {
 public:
  LeftOutWindows(std::shared_ptr<const Connection> conn, PixelRect area,
                 const std::vector<xcb_window_t>& extra = {}, xcb_window_t keep = XCB_WINDOW_NONE);
  LeftOutWindows(const LeftOutWindows&) = delete;
  LeftOutWindows& operator=(const LeftOutWindows&) = delete;
  ~LeftOutWindows();

  // Whether the still read now must be painted over with `paint`.
  bool needs_painting() const { return !painted_.empty(); }
  // Paints what lies beneath the left-out windows into `image`, which holds
  // `area` of the screen as read (packed BGRA rows).
  void paint(Grabber& grabber, BgraImage& image) const;

 private:
  std::shared_ptr<const Connection> conn_;
  PixelRect area_;
  std::vector<xcb_window_t> painted_;  // top-levels painted out
  std::unique_ptr<HiddenWindows> hidden_;
  bool holding_ = false;               // holds the redirection while it lives
  std::unique_lock<std::mutex> lock_;  // the process-wide capture lock, when not held by hidden_
};

}  // namespace orvel_capture::x11
