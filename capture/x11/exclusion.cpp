#include "capture/x11/exclusion.hpp"

#include <xcb/composite.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "capture/x11/window_list.hpp"

namespace orvel_capture::x11 {

namespace {

// A compositing manager repaints the screen on its own schedule; give it a
// few frames to take the hidden windows away. Without any redirection the
// windows beneath repaint themselves on Expose, which takes about as long.
constexpr auto kRepaintSettle = std::chrono::milliseconds(50);
// Once the server begins to keep every window's contents, the windows
// repaint what another window covered; a still taken before they have shows
// stale pixels there.
constexpr auto kFirstRedirectSettle = std::chrono::milliseconds(150);

struct Registry {
  std::mutex mutex;
  std::vector<xcb_window_t> windows;
  // The connection on which the root's children are redirected, if any.
  std::weak_ptr<const Connection> redirected;
  // Stills leaving windows out by painting beneath them, under way now: the
  // redirection lasts while one runs and ends with the last, so that no
  // desktop is left redirecting every window (a pixmap for each and a copy
  // at every change) for the rest of the session.
  int stills_holding = 0;
  int paused = 0;  // pause_redirection()s not yet resumed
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
void update_redirect(Registry& r, bool wait = false) {
  if ((r.windows.empty() || r.paused > 0) && r.stills_holding == 0) {
    if (auto conn = r.redirected.lock()) {
      xcb_composite_unredirect_subwindows(conn->xcb(), conn->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      if (wait) {
        conn->sync();
      } else {
        xcb_flush(conn->xcb());
      }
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

bool contents_kept_for_stills_only(const Connection& conn) {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.stills_holding == 0 || (!r.windows.empty() && r.paused == 0)) return false;
  }
  return !compositing_manager_running(conn);
}

void pause_redirection() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  ++r.paused;
  update_redirect(r, true);
}

void resume_redirection() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.paused > 0) --r.paused;
  update_redirect(r);
}

std::vector<xcb_window_t> excluded_windows() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.windows;
}

namespace {

// A window's bounding shape, asked of the server; the answer is taken once
// the other questions asked with it are on their way too.
std::optional<xcb_xfixes_fetch_region_cookie_t> ask_shape(const Connection& conn, xcb_window_t window) {
  if (!conn.extensions().xfixes) return std::nullopt;
  xcb_connection_t* c = conn.xcb();
  const xcb_xfixes_region_t region = xcb_generate_id(c);
  constexpr uint8_t kBoundingShape = 0;  // ShapeBounding of the SHAPE extension
  xcb_xfixes_create_region_from_window(c, region, window, kBoundingShape);
  const xcb_xfixes_fetch_region_cookie_t fetched = xcb_xfixes_fetch_region(c, region);
  // Taken after the fetch: the server answers requests in order.
  xcb_xfixes_destroy_region(c, region);
  return fetched;
}

// Whether the window's bounding shape (as `ask_shape` asked it) covers any
// of `area` (root coordinates); `bounds` is where the window lies. A window
// with a hole over the area (the screenshot pickers while a scrolling
// capture reads the area through it) hides nothing there and stays on
// screen.
bool shape_covers(const Connection& conn, std::optional<xcb_xfixes_fetch_region_cookie_t> asked,
                  const PixelRect& bounds, const PixelRect& area) {
  if (!asked) return true;
  auto reply = take_reply<xcb_xfixes_fetch_region_reply_t>(conn.xcb(), *asked, xcb_xfixes_fetch_region_reply);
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

namespace {

// The top-level windows of the registered windows and of `extra` that are
// viewable and cover part of `area`, except the top-level of `keep`.
std::vector<xcb_window_t> windows_over(const Connection& conn, PixelRect area,
                                       const std::vector<xcb_window_t>& extra, xcb_window_t keep) {
  std::vector<xcb_window_t> wanted;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The shared connection may have been opened again since the windows
    // were registered; the redirection belongs on the current one.
    if (!r.windows.empty() || r.stills_holding > 0) update_redirect(r);
    wanted = r.windows;
  }
  wanted.insert(wanted.end(), extra.begin(), extra.end());

  // A still is taken before the pickers' first frame: every question below
  // goes to the server with the others of its step, not one at a time.
  std::vector<xcb_window_t> asked;
  for (xcb_window_t w : wanted) {
    if (std::ranges::find(asked, w) == asked.end()) asked.push_back(w);
  }
  const size_t windows = asked.size();
  if (keep != XCB_WINDOW_NONE) asked.push_back(keep);
  const std::vector<std::optional<xcb_window_t>> tops = toplevels_of(conn, asked);
  // The window to keep is the last asked, when there is one.
  const xcb_window_t kept =
      keep != XCB_WINDOW_NONE && tops.back() ? *tops.back() : xcb_window_t{XCB_WINDOW_NONE};
  std::vector<xcb_window_t> toplevels;
  for (size_t i = 0; i < windows; ++i) {
    const std::optional<xcb_window_t>& top = tops[i];
    if (!top || (kept != XCB_WINDOW_NONE && *top == kept) ||
        std::find(toplevels.begin(), toplevels.end(), *top) != toplevels.end())
      continue;
    toplevels.push_back(*top);
  }
  std::vector<xcb_window_t> out;
  if (toplevels.empty()) return out;
  std::vector<std::optional<xcb_xfixes_fetch_region_cookie_t>> shapes;
  shapes.reserve(toplevels.size());
  for (xcb_window_t w : toplevels) shapes.push_back(ask_shape(conn, w));
  // Only windows that are on screen over the area need to go.
  const std::vector<ClientWindow> described = describe_windows(conn, toplevels);
  for (size_t i = 0; i < toplevels.size(); ++i) {
    const auto w = std::ranges::find(described, toplevels[i], &ClientWindow::id);
    // Every shape's answer is taken, the windows' that are gone or off the area too.
    const bool covers = shape_covers(conn, shapes[i], w == described.end() ? PixelRect{} : w->bounds, area);
    if (w != described.end() && w->viewable && overlaps(w->bounds, area) && covers) out.push_back(w->id);
  }
  return out;
}

// Holds the redirection for one still; true when it begins only now, so
// that the windows have yet to paint the contents it keeps.
bool hold_redirect_for_still() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const bool was = !r.redirected.expired() && r.redirected.lock() == Connection::shared();
  ++r.stills_holding;
  update_redirect(r);
  return !was && !r.redirected.expired();
}

void release_redirect_for_still() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.stills_holding > 0) --r.stills_holding;
  update_redirect(r);
}

}  // namespace

HiddenWindows::HiddenWindows(std::shared_ptr<const Connection> conn, PixelRect area,
                             const std::vector<xcb_window_t>& extra, xcb_window_t keep)
    : lock_(capture_mutex()), conn_(std::move(conn)) {
  hidden_ = windows_over(*conn_, area, extra, keep);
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

namespace {

// One top-level window as the stacking order has it.
struct Stacked {
  xcb_window_t id = XCB_WINDOW_NONE;
  PixelRect outer;  // root coordinates, border included
  uint16_t border = 0;
  uint8_t depth = 0;
  bool shown = false;  // viewable and drawn (not input-only)
};

std::vector<Stacked> stacking(const Connection& conn) {
  xcb_connection_t* c = conn.xcb();
  std::vector<Stacked> out;
  auto tree = take_reply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, conn.root()), xcb_query_tree_reply);
  if (!tree) return out;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_get_window_attributes_cookie_t>> asked;
  for (int i = 0; i < count; ++i)
    asked.emplace_back(xcb_get_geometry(c, children[i]), xcb_get_window_attributes(c, children[i]));
  for (int i = 0; i < count; ++i) {
    auto geometry =
        take_reply<xcb_get_geometry_reply_t>(c, asked[static_cast<size_t>(i)].first, xcb_get_geometry_reply);
    auto attributes = take_reply<xcb_get_window_attributes_reply_t>(c, asked[static_cast<size_t>(i)].second,
                                                                    xcb_get_window_attributes_reply);
    if (!geometry || !attributes) continue;  // gone meanwhile
    Stacked e;
    e.id = children[i];
    e.border = geometry->border_width;
    e.outer = PixelRect{geometry->x, geometry->y, static_cast<uint32_t>(geometry->width + 2u * e.border),
                        static_cast<uint32_t>(geometry->height + 2u * e.border)};
    e.depth = geometry->depth;
    e.shown = attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
              attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    out.push_back(e);
  }
  return out;
}

// The name of the desktop background that desktop setters publish, asked of
// the server (`root_background` takes the answer).
xcb_intern_atom_cookie_t ask_background_name(const Connection& conn) {
  constexpr std::string_view kRootPixmap = "_XROOTPMAP_ID";
  return xcb_intern_atom(conn.xcb(), 1, kRootPixmap.size(), kRootPixmap.data());
}

// The desktop background that desktop setters publish, when it is as deep
// as the screen.
std::optional<std::pair<xcb_pixmap_t, PixelRect>> root_background(const Connection& conn,
                                                                  xcb_intern_atom_cookie_t name) {
  xcb_connection_t* c = conn.xcb();
  auto atom = take_reply<xcb_intern_atom_reply_t>(c, name, xcb_intern_atom_reply);
  if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;
  auto property = take_reply<xcb_get_property_reply_t>(
      c, xcb_get_property(c, 0, conn.root(), atom->atom, XCB_ATOM_PIXMAP, 0, 1), xcb_get_property_reply);
  if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 4)
    return std::nullopt;
  const xcb_pixmap_t pixmap = *static_cast<const uint32_t*>(xcb_get_property_value(property.get()));
  auto geometry =
      take_reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, pixmap), xcb_get_geometry_reply);
  if (!geometry || geometry->depth != conn.screen().root_depth) return std::nullopt;
  return std::pair{pixmap, PixelRect{0, 0, geometry->width, geometry->height}};
}

}  // namespace

std::unique_ptr<RootBackdrop> RootBackdrop::open(std::shared_ptr<const Connection> conn, PixelRect area) {
  const bool compositing = compositing_manager_running(*conn);
  return open(std::move(conn), area, compositing);
}

std::unique_ptr<RootBackdrop> RootBackdrop::open(std::shared_ptr<const Connection> conn, PixelRect area,
                                                 bool compositing) {
  if (!conn->extensions().composite || compositing) return nullptr;
  const xcb_screen_t& screen = conn->screen();
  const PixelRect rect = intersect(area, PixelRect{0, 0, screen.width_in_pixels, screen.height_in_pixels});
  if (rect.empty()) return nullptr;
  xcb_connection_t* c = conn->xcb();
  const xcb_window_t window = xcb_generate_id(c);
  // ParentRelative: the root's background, lined up with the root itself,
  // whatever it is (a pixel, a tile) and whenever it is painted.
  const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, conn->root(), static_cast<int16_t>(rect.x),
                    static_cast<int16_t>(rect.y), static_cast<uint16_t>(rect.width),
                    static_cast<uint16_t>(rect.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
  // Kept off screen: nothing of it is ever drawn there.
  const xcb_void_cookie_t redirected =
      xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_MANUAL);
  // No input either: a press on the desktop still reaches the root.
  if (conn->extensions().xfixes) {
    const xcb_xfixes_region_t none = xcb_generate_id(c);
    xcb_xfixes_create_region(c, none, 0, nullptr);
    constexpr uint8_t kInputShape = 2;  // ShapeInput of the SHAPE extension
    xcb_xfixes_set_window_shape_region(c, window, kInputShape, 0, 0, none);
    xcb_xfixes_destroy_region(c, none);
  }
  const uint32_t bottom = XCB_STACK_MODE_BELOW;
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &bottom);
  // Mapping paints the background into the kept contents before the server
  // takes the next request: a read after it finds them painted. The check
  // of the redirection waits for the server to have taken the map as well
  // (one round trip for both); refused, the window goes, and it never
  // showed more than the root's own background at the bottom of the stack.
  xcb_map_window(c, window);
  if (xcb_generic_error_t* refused = xcb_request_check(c, redirected)) {
    std::free(refused);
    xcb_destroy_window(c, window);
    conn->sync();
    return nullptr;
  }
  return std::unique_ptr<RootBackdrop>(new RootBackdrop(std::move(conn), window, rect));
}

RootBackdrop::~RootBackdrop() {
  xcb_destroy_window(conn_->xcb(), window_);
  xcb_flush(conn_->xcb());
}

void RootBackdrop::refresh() const { xcb_clear_area(conn_->xcb(), 0, window_, 0, 0, 0, 0); }

namespace {

// Puts the `piece` of `src` (packed BGRA covering `read`, both in root
// coordinates) into `image` (which covers `area`), over what is there when
// `blend` (premultiplied alpha).
void put(BgraImage& image, const PixelRect& area, const PixelRect& piece, const BgraImage& src,
         const PixelRect& read, bool blend) {
  const PixelRect part = intersect(piece, read);
  for (uint32_t row = 0; row < part.height; ++row) {
    const int64_t y = int64_t{part.y} + row - area.y;
    const int64_t sy = int64_t{part.y} + row - read.y;
    if (y < 0 || y >= image.height || sy >= src.height) continue;
    for (uint32_t col = 0; col < part.width; ++col) {
      const int64_t x = int64_t{part.x} + col - area.x;
      const int64_t sx = int64_t{part.x} + col - read.x;
      if (x < 0 || x >= image.width || sx >= src.width) continue;
      const uint8_t* s =
          src.bytes.data() + (static_cast<size_t>(sy) * src.width + static_cast<size_t>(sx)) * 4;
      uint8_t* d = image.bytes.data() + (static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 4;
      if (!blend) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        continue;
      }
      const uint32_t keep = 255u - s[3];
      for (int k = 0; k < 3; ++k)
        d[k] = static_cast<uint8_t>(std::min(255u, s[k] + (d[k] * keep + 127u) / 255u));
      d[3] = 255;
    }
  }
}

void fill_black(BgraImage& image, const PixelRect& area, const PixelRect& part) {
  for (int64_t y = part.y; y < int64_t{part.y} + part.height; ++y) {
    for (int64_t x = part.x; x < int64_t{part.x} + part.width; ++x) {
      const int64_t ix = x - area.x, iy = y - area.y;
      if (ix < 0 || iy < 0 || ix >= image.width || iy >= image.height) continue;
      uint8_t* d = image.bytes.data() + (static_cast<size_t>(iy) * image.width + static_cast<size_t>(ix)) * 4;
      d[0] = d[1] = d[2] = 0;
      d[3] = 255;
    }
  }
}

// The parts of a window's bounding shape (root coordinates), as `ask_shape`
// asked it; the whole window when it has no shape or the server cannot tell.
std::vector<PixelRect> shape_parts(const Connection& conn, const Stacked& e,
                                   std::optional<xcb_xfixes_fetch_region_cookie_t> asked) {
  if (!asked) return {e.outer};
  auto reply = take_reply<xcb_xfixes_fetch_region_reply_t>(conn.xcb(), *asked, xcb_xfixes_fetch_region_reply);
  if (!reply) return {e.outer};
  const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
  const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
  std::vector<PixelRect> out;
  for (int i = 0; i < count; ++i) {
    // Shape rectangles lie in the window's own coordinates, inside its border.
    const PixelRect part{static_cast<int32_t>(e.outer.x + e.border + rects[i].x),
                         static_cast<int32_t>(e.outer.y + e.border + rects[i].y), rects[i].width,
                         rects[i].height};
    out.push_back(intersect(part, e.outer));
  }
  return out;
}

}  // namespace

LeftOutWindows::LeftOutWindows(std::shared_ptr<const Connection> conn, PixelRect area,
                               const std::vector<xcb_window_t>& extra, xcb_window_t keep)
    : conn_(std::move(conn)), area_(area) {
  if (!conn_->extensions().composite) {
    hidden_ = std::make_unique<HiddenWindows>(conn_, area, extra, keep);
    return;
  }
  lock_ = std::unique_lock(capture_mutex());
  painted_ = windows_over(*conn_, area, extra, keep);
  if (painted_.empty()) return;
  // The contents beneath are kept from the redirection on; the windows
  // there paint them once they hear of it.
  holding_ = true;
  if (hold_redirect_for_still()) {
    conn_->sync();
    std::this_thread::sleep_for(kFirstRedirectSettle);
  }
}

LeftOutWindows::~LeftOutWindows() {
  if (holding_) release_redirect_for_still();
}

void LeftOutWindows::paint(Grabber& grabber, BgraImage& image) const {
  if (painted_.empty() || image.bytes.size() < size_t{image.width} * image.height * 4) return;
  // Asked before the stacking order, whose round trips bring their answers too.
  const xcb_intern_atom_cookie_t background_name = ask_background_name(*conn_);
  const xcb_get_selection_owner_cookie_t compositor =
      xcb_get_selection_owner(conn_->xcb(), conn_->atoms().net_wm_cm_screen);
  std::vector<std::pair<xcb_window_t, std::optional<xcb_xfixes_fetch_region_cookie_t>>> shapes;
  for (xcb_window_t w : painted_) shapes.emplace_back(w, ask_shape(*conn_, w));
  const std::vector<Stacked> stack = stacking(*conn_);
  const auto left_out = [&](xcb_window_t id) {
    return std::find(painted_.begin(), painted_.end(), id) != painted_.end();
  };
  const std::optional<std::pair<xcb_pixmap_t, PixelRect>> background =
      root_background(*conn_, background_name);
  const bool compositing = [&] {
    auto owner =
        take_reply<xcb_get_selection_owner_reply_t>(conn_->xcb(), compositor, xcb_get_selection_owner_reply);
    return owner && owner->owner != XCB_WINDOW_NONE;
  }();
  const PixelRect area{area_.x, area_.y, image.width, image.height};
  // Without a published background, the root's own, over the parts to paint.
  std::unique_ptr<RootBackdrop> backdrop;
  if (!background) {
    PixelRect under;
    for (const Stacked& out : stack) {
      if (!out.shown || !left_out(out.id)) continue;
      const PixelRect part = intersect(out.outer, area);
      if (part.empty()) continue;
      under = under.empty() ? part : bounding(under, part);
    }
    if (!under.empty()) backdrop = RootBackdrop::open(conn_, under, compositing);
  }
  for (const Stacked& out : stack) {
    if (!out.shown || !left_out(out.id)) continue;
    std::optional<xcb_xfixes_fetch_region_cookie_t> shape;
    if (const auto it = std::ranges::find(shapes, out.id, &decltype(shapes)::value_type::first);
        it != shapes.end())
      shape = std::exchange(it->second, std::nullopt);
    std::vector<PixelRect> parts;
    for (const PixelRect& shape_part : shape_parts(*conn_, out, shape))
      parts.push_back(intersect(shape_part, area));
    // Each source is read once for a box of nearby parts: a rounded bar's
    // shape is a rectangle a row at its ends, and a read for each cost a
    // round trip to the server apiece.
    for (const Cluster& cluster : clusters_of(parts)) {
      for (const PixelRect& part : cluster.parts) fill_black(image, area, part);
      const auto put_parts = [&](const BgraImage& px, const PixelRect& read, bool blend) {
        for (const PixelRect& part : cluster.parts) put(image, area, part, px, read, blend);
      };
      if (background) {
        const PixelRect from = intersect(cluster.box, background->second);
        if (!from.empty()) {
          if (auto px = grabber.grab(background->first, conn_->screen().root_depth, from))
            put_parts(*px, from, false);
        }
      } else if (backdrop) {
        const PixelRect from = intersect(cluster.box, backdrop->rect());
        const PixelRect local{from.x - backdrop->rect().x, from.y - backdrop->rect().y, from.width,
                              from.height};
        if (!from.empty()) {
          if (auto px = grabber.grab(backdrop->window(), conn_->screen().root_depth, local))
            put_parts(*px, from, false);
        }
      }
      // Every window that stays, bottom to top, each from its own contents.
      for (const Stacked& e : stack) {
        if (!e.shown || left_out(e.id)) continue;
        const PixelRect under = intersect(e.outer, cluster.box);
        if (under.empty()) continue;
        const bool touched = std::any_of(cluster.parts.begin(), cluster.parts.end(),
                                         [&](const PixelRect& part) { return overlaps(part, e.outer); });
        if (!touched) continue;
        const PixelRect local{static_cast<int32_t>(int64_t{under.x} - e.outer.x - e.border),
                              static_cast<int32_t>(int64_t{under.y} - e.outer.y - e.border), under.width,
                              under.height};
        auto px = grabber.grab(e.id, e.depth, local);
        if (!px) continue;  // gone meanwhile, or a format that cannot be read
        put_parts(*px, under, e.depth == 32);
      }
    }
  }
  // The shapes of windows that were no longer shown, never read.
  for (const auto& [window, shape] : shapes) {
    if (shape) xcb_discard_reply(conn_->xcb(), shape->sequence);
  }
}

}  // namespace orvel_capture::x11
