#include "capture/x11/target.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "capture/x11/window_list.hpp"

namespace orvel_capture::x11 {

namespace {

// X draws one pixel per point, so the point-to-pixel factor of every
// display is 1; the sizes below still go through it to keep one formula.
constexpr double kPixelsPerPoint = 1.0;

uint32_t pixel_extent(double points) {
  return std::max<uint32_t>(round_to<uint32_t>(points * kPixelsPerPoint), 2);
}

CaptureRect to_capture_rect(const PixelRect& r) {
  return CaptureRect{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                     static_cast<double>(r.height)};
}

CaptureResult<ResolvedTarget> resolve_display(const Connection& conn, const std::vector<Monitor>& displays,
                                              uint32_t id, CaptureFlags flags) {
  if (id >= displays.size()) {
    return std::unexpected(
        CaptureError::target_unavailable("display index " + std::to_string(id) + " does not exist (" +
                                         std::to_string(displays.size()) + " displays available)"));
  }
  ResolvedTarget t;
  t.display = displays[id];
  t.capture_rect = to_capture_rect(t.display.bounds);
  t.pixel_width = std::max<uint32_t>(t.display.bounds.width, 2);
  t.pixel_height = std::max<uint32_t>(t.display.bounds.height, 2);
  if (!flags.leave_out_panels) return t;
  // Without a work area the window manager keeps no account of panels.
  if (!work_area(conn)) return t;
  // Each monitor loses only the strips its own panels reserve (the work
  // area spans every monitor, so it cannot say which one a panel is on).
  const PixelRect& d = t.display.bounds;
  int64_t left = d.x, top = d.y, right = d.right(), bottom = d.bottom();
  for (const ReservedEdge& e : reserved_edges(conn)) {
    const PixelRect part = intersect(e.strip, d);
    if (part.empty()) continue;
    switch (e.side) {
      case ReservedEdge::Side::Left:
        left = std::max(left, part.right());
        break;
      case ReservedEdge::Side::Right:
        right = std::min<int64_t>(right, part.x);
        break;
      case ReservedEdge::Side::Top:
        top = std::max(top, part.bottom());
        break;
      case ReservedEdge::Side::Bottom:
        bottom = std::min<int64_t>(bottom, part.y);
        break;
    }
  }
  if (right <= left || bottom <= top) return t;
  const PixelRect rest{static_cast<int32_t>(left), static_cast<int32_t>(top),
                       static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)};
  if (rest.empty() || rest == d) return t;
  t.mode = TargetMode::SourceRect;
  t.source_rect =
      CaptureRect{double(rest.x - d.x), double(rest.y - d.y), double(rest.width), double(rest.height)};
  t.capture_rect = to_capture_rect(rest);
  t.pixel_width = pixel_extent(rest.width);
  t.pixel_height = pixel_extent(rest.height);
  return t;
}

CaptureResult<ResolvedTarget> resolve_area(const std::vector<Monitor>& displays,
                                           const LiveSource::Area& area) {
  const double x = area.x;
  const double y = area.y;
  const double width = std::max<uint32_t>(area.width, 1);
  const double height = std::max<uint32_t>(area.height, 1);
  const auto display = display_at_point(displays, x + width / 2, y + height / 2);
  if (!display) return std::unexpected(CaptureError::target_unavailable("no display is available"));
  const PixelRect& d = display->bounds;

  // The displays the area lies on. An area across several is taken whole,
  // as a box dragged across them is: cut only to the span of those
  // displays, with the parts between them that no display shows blank.
  double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
  std::vector<PixelRect> touched;
  for (const Monitor& m : displays) {
    const PixelRect& b = m.bounds;
    const double l = std::max(x, double(b.x)), t = std::max(y, double(b.y));
    const double r = std::min(x + width, double(b.right())), u = std::min(y + height, double(b.bottom()));
    if (r <= l || u <= t) continue;
    touched.push_back(b);
    left = std::min(left, l);
    top = std::min(top, t);
    right = std::max(right, r);
    bottom = std::max(bottom, u);
  }

  ResolvedTarget t;
  t.mode = TargetMode::SourceRect;
  t.display = *display;
  if (touched.size() > 1) {
    const double w = right - left, h = bottom - top;
    t.source_rect = CaptureRect{left - d.x, top - d.y, w, h};
    t.capture_rect = CaptureRect{left, top, w, h};
    t.pixel_width = pixel_extent(w);
    t.pixel_height = pixel_extent(h);
    t.spanned = std::move(touched);
    return t;
  }
  // The area cut to its display on all four sides. A part left of or above
  // the display is cut away, not moved onto it: an area wholly off the
  // display keeps one point of width or height, which no capture takes, the
  // same as an area wholly right of or below it.
  const double local_x = std::max(x - d.x, 0.0);
  const double local_y = std::max(y - d.y, 0.0);
  const double w = std::max(std::min(x + width - d.x, double(d.width)) - local_x, 1.0);
  const double h = std::max(std::min(y + height - d.y, double(d.height)) - local_y, 1.0);
  t.source_rect = CaptureRect{local_x, local_y, w, h};
  t.capture_rect = CaptureRect{d.x + local_x, d.y + local_y, w, h};
  t.pixel_width = pixel_extent(w);
  t.pixel_height = pixel_extent(h);
  return t;
}

CaptureResult<ResolvedTarget> resolve_window(const Connection& conn, const std::vector<Monitor>& displays,
                                             uint32_t id, CaptureFlags flags) {
  auto gone = [id] {
    return std::unexpected(
        CaptureError::target_unavailable("window id " + std::to_string(id) + " does not exist or is closed"));
  };
  // Any window that is on screen can be taken, listed or not (an
  // override-redirect window is in no window manager's list).
  if (!toplevel_of(conn, id)) return gone();
  const std::vector<ClientWindow> found = describe_windows(conn, {id});
  if (found.empty() || !found[0].viewable || found[0].hidden) return gone();
  const ClientWindow& window = found[0];
  const CaptureRect rect = to_capture_rect(window.bounds);
  const auto display = display_at_point(displays, rect.x + rect.width / 2, rect.y + rect.height / 2);
  if (!display)
    return std::unexpected(CaptureError::target_unavailable("no display is available for window capture"));

  ResolvedTarget t;
  t.display = *display;
  t.window = id;
  t.owner_pid = window.pid;
  if (flags.window_alone) {
    t.capture_rect = rect;
    t.pixel_width = pixel_extent(rect.width);
    t.pixel_height = pixel_extent(rect.height);
    return t;
  }
  const PixelRect& d = display->bounds;
  const CaptureRect region = app_capture_region(conn, rect, window.pid, d);
  t.mode = TargetMode::SourceRect;
  t.capture_rect = region;
  t.source_rect =
      CaptureRect{std::max(region.x - d.x, 0.0), std::max(region.y - d.y, 0.0), region.width, region.height};
  t.pixel_width = pixel_extent(region.width);
  t.pixel_height = pixel_extent(region.height);
  return t;
}

}  // namespace

std::optional<Monitor> display_at_point(const std::vector<Monitor>& displays, double x, double y) {
  if (displays.empty()) return std::nullopt;
  for (const Monitor& m : displays) {
    if (m.bounds.contains(x, y)) return m;
  }
  return displays.front();
}

CaptureRect app_capture_region(const Connection& conn, const CaptureRect& window, int32_t owner_pid,
                               const PixelRect& display) {
  double left = window.x;
  double top = window.y;
  double right = window.x + window.width;
  double bottom = window.y + window.height;
  if (owner_pid >= 1) {
    // The application's other windows on this display (its palettes and
    // dialogs) belong in the picture too.
    for (const ClientWindow& w : list_clients(conn)) {
      if (!w.on_screen() || w.pid != owner_pid || w.bounds.width < 2 || w.bounds.height < 2) continue;
      const PixelRect clip = intersect(w.bounds, display);
      if (clip.empty()) continue;
      left = std::min(left, static_cast<double>(clip.x));
      top = std::min(top, static_cast<double>(clip.y));
      right = std::max(right, static_cast<double>(clip.right()));
      bottom = std::max(bottom, static_cast<double>(clip.bottom()));
    }
    right = std::max(right, left + 1);
    bottom = std::max(bottom, top + 1);
  }
  const double w = right - left;
  const double h = bottom - top;
  const double out_left = std::max(left - 320, static_cast<double>(display.x));
  const double out_top = display.y;
  const double out_right = std::min(left + w + 320, static_cast<double>(display.right()));
  const double out_bottom = std::min(top + h + 280, static_cast<double>(display.bottom()));
  return CaptureRect{out_left, out_top, std::max(out_right - out_left, 1.0),
                     std::max(out_bottom - out_top, 1.0)};
}

CaptureResult<ResolvedTarget> resolve_target(const Connection& conn, const LiveSource& source,
                                             CaptureFlags flags) {
  if (source.is<LiveSource::IosDevice>()) {
    return std::unexpected(
        CaptureError::target_unavailable("iOS device capture does not use ScreenCaptureKit"));
  }
  // Sent first so that its answer comes with the monitors'.
  const xcb_get_geometry_cookie_t root = xcb_get_geometry(conn.xcb(), conn.root());
  const std::vector<Monitor> displays = list_monitors(conn);
  auto geometry = take_reply<xcb_get_geometry_reply_t>(conn.xcb(), root, xcb_get_geometry_reply);
  CaptureResult<ResolvedTarget> result;
  if (const auto* d = source.get_if<LiveSource::Display>()) {
    result = resolve_display(conn, displays, d->id, flags);
  } else if (const auto* a = source.get_if<LiveSource::Area>()) {
    result = resolve_area(displays, *a);
  } else {
    result = resolve_window(conn, displays, source.get_if<LiveSource::Window>()->id, flags);
  }
  if (result) {
    result->display_count = static_cast<uint32_t>(displays.size());
    result->screen = geometry
                         ? PixelRect{0, 0, geometry->width, geometry->height}
                         : PixelRect{0, 0, conn.screen().width_in_pixels, conn.screen().height_in_pixels};
  }
  return result;
}

}  // namespace orvel_capture::x11
