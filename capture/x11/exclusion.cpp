#include "capture/x11/exclusion.hpp"

#include <xcb/composite.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "capture/x11/window_list.hpp"

namespace orvel_capture::x11 {

namespace {

// A compositing manager repaints the screen on its own schedule; give it a
// few frames to take the hidden windows away. Without any redirection the
// windows beneath repaint themselves on Expose, which takes about as long.
constexpr auto kRepaintSettle = std::chrono::milliseconds(50);

struct Registry {
  std::mutex mutex;
  std::vector<xcb_window_t> windows;
  // The connection on which the root's children are redirected, if any.
  std::weak_ptr<const Connection> redirected;
};

// Both live as long as the process: a still still being taken while the
// process exits must not find them destroyed.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

std::mutex& capture_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Keeps every top-level window's contents off screen while windows are
// registered (see the header). Called with the registry locked.
void update_redirect(Registry& r) {
  if (r.windows.empty()) {
    if (auto conn = r.redirected.lock()) {
      xcb_composite_unredirect_subwindows(conn->xcb(), conn->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_flush(conn->xcb());
    }
    r.redirected.reset();
    return;
  }
  std::shared_ptr<const Connection> conn = Connection::shared();
  if (!conn || !conn->extensions().composite || r.redirected.lock() == conn) return;
  xcb_composite_redirect_subwindows(conn->xcb(), conn->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  // Once this returns the contents under a newly registered overlay are
  // kept, even if another connection maps the overlay right away.
  conn->sync();
  r.redirected = conn;
}

// Whether the screen shows what lies beneath a window as soon as the server
// has processed its unmapping: true when our redirection keeps the contents
// (it acts server-wide, whichever connection asks) and no compositing
// manager paints the screen.
bool unmap_is_immediate(const Connection& conn) {
  bool redirected = false;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    redirected = !r.redirected.expired();
  }
  return redirected && !compositing_manager_running(conn);
}

}  // namespace

void exclude_window(xcb_window_t window) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (std::find(r.windows.begin(), r.windows.end(), window) != r.windows.end()) return;
  r.windows.push_back(window);
  update_redirect(r);
}

void include_window(xcb_window_t window) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = std::find(r.windows.begin(), r.windows.end(), window);
  if (it == r.windows.end()) return;
  r.windows.erase(it);
  update_redirect(r);
}

std::vector<xcb_window_t> excluded_windows() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.windows;
}

namespace {

// Whether the window's bounding shape covers any of `area` (root
// coordinates); `bounds` is where the window lies. A window with a hole over
// the area (the screenshot pickers while a scrolling capture reads the area
// through it) hides nothing there and stays on screen.
bool shape_covers(const Connection& conn, xcb_window_t window, const PixelRect& bounds,
                  const PixelRect& area) {
  if (!conn.extensions().xfixes) return true;
  xcb_connection_t* c = conn.xcb();
  const xcb_xfixes_region_t region = xcb_generate_id(c);
  constexpr uint8_t kBoundingShape = 0;  // ShapeBounding of the SHAPE extension
  xcb_xfixes_create_region_from_window(c, region, window, kBoundingShape);
  auto reply = take_reply<xcb_xfixes_fetch_region_reply_t>(c, xcb_xfixes_fetch_region(c, region),
                                                           xcb_xfixes_fetch_region_reply);
  xcb_xfixes_destroy_region(c, region);
  if (!reply) return true;
  const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
  const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
  // One rectangle: no hole, and the window's bounds already overlap.
  if (count <= 1) return true;
  for (int i = 0; i < count; ++i) {
    const PixelRect part{bounds.x + rects[i].x, bounds.y + rects[i].y, rects[i].width, rects[i].height};
    if (overlaps(part, area)) return true;
  }
  return false;
}

}  // namespace

HiddenWindows::HiddenWindows(std::shared_ptr<const Connection> conn, PixelRect area,
                             const std::vector<xcb_window_t>& extra, xcb_window_t keep)
    : lock_(capture_mutex()), conn_(std::move(conn)) {
  std::vector<xcb_window_t> wanted;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The shared connection may have been opened again since the windows
    // were registered; the redirection belongs on the current one.
    if (!r.windows.empty()) update_redirect(r);
    wanted = r.windows;
  }
  wanted.insert(wanted.end(), extra.begin(), extra.end());

  const std::optional<xcb_window_t> kept = keep == XCB_WINDOW_NONE ? std::nullopt : toplevel_of(*conn_, keep);
  std::vector<xcb_window_t> toplevels;
  for (xcb_window_t w : wanted) {
    const auto top = toplevel_of(*conn_, w);
    if (!top || top == kept || std::find(toplevels.begin(), toplevels.end(), *top) != toplevels.end())
      continue;
    toplevels.push_back(*top);
  }
  if (toplevels.empty()) return;

  // Only windows that are on screen over the area need to go.
  for (const ClientWindow& w : describe_windows(*conn_, toplevels)) {
    if (w.viewable && overlaps(w.bounds, area) && shape_covers(*conn_, w.id, w.bounds, area))
      hidden_.push_back(w.id);
  }
  if (hidden_.empty()) return;
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  for (xcb_window_t w : hidden_) cookies.push_back(xcb_get_window_attributes(conn_->xcb(), w));
  for (const auto& cookie : cookies) {
    auto attrs =
        take_reply<xcb_get_window_attributes_reply_t>(conn_->xcb(), cookie, xcb_get_window_attributes_reply);
    managed_.push_back(attrs && !attrs->override_redirect);
  }
  for (xcb_window_t w : hidden_) xcb_unmap_window(conn_->xcb(), w);
  conn_->sync();
  if (!unmap_is_immediate(*conn_)) std::this_thread::sleep_for(kRepaintSettle);
}

HiddenWindows::~HiddenWindows() {
  if (!conn_ || hidden_.empty()) return;
  // Mapping does not change the stacking order, so each window comes back
  // exactly where it was. The windows are back when the capture returns.
  // A window manager's frame is mapped with override-redirect set for the
  // moment: otherwise the map request goes to the manager, which believes
  // the frame is still mapped and ignores it, and the window stays gone.
  const uint32_t on = 1;
  const uint32_t off = 0;
  for (size_t i = 0; i < hidden_.size(); ++i) {
    const xcb_window_t w = hidden_[i];
    const bool managed = i < managed_.size() && managed_[i];
    if (managed) xcb_change_window_attributes(conn_->xcb(), w, XCB_CW_OVERRIDE_REDIRECT, &on);
    xcb_map_window(conn_->xcb(), w);
    if (managed) xcb_change_window_attributes(conn_->xcb(), w, XCB_CW_OVERRIDE_REDIRECT, &off);
  }
  conn_->sync();
  conn_->discard_events();
}

}  // namespace orvel_capture::x11
