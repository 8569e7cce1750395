#include "capture/still.hpp"

#include <unistd.h>
#include <xcb/composite.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "capture/windows.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/exclusion.hpp"
#include "capture/x11/geometry.hpp"
#include "capture/x11/grab.hpp"
#include "capture/x11/target.hpp"
#include "capture/x11/text.hpp"
#include "capture/x11/window_list.hpp"

namespace orvel_capture::macos::snapshot {

namespace {

using x11::PixelRect;

// What a still may reuse: memory to write into, and the still before it, to
// report "unchanged" instead of a copy of the same pixels.
struct Reuse {
  std::vector<uint8_t> recycled;
  const StillImage* previous = nullptr;
  bool compared = false;   // the pixels read were compared with previous on the way
  bool unchanged = false;  // ...and were the same: the still returned is empty
};

CaptureResult<StillImage> take(const LiveSource& source, StillOptions options, Reuse& reuse);

CaptureError crop_empty() { return CaptureError::encoder("area crop empty"); }

// The grabber that stills share, kept so that its shared-memory segment is
// reused; made anew when the shared connection was opened again.
class SharedGrabber {
 public:
  template <class Fn>
  auto with(const std::shared_ptr<const x11::Connection>& conn, Fn fn) {
    std::lock_guard lock(mutex_);
    if (!grabber_ || grabber_->connection() != conn) grabber_ = std::make_unique<x11::Grabber>(conn);
    return fn(*grabber_);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<x11::Grabber> grabber_;  // null until the first still
};

// Never destroyed: a still taken on a thread of its own (a picker's backdrop)
// may still be grabbing as the program exits, and a grabber torn down by the
// exit under it read freed shared memory. The system takes the segments
// back with the process.
SharedGrabber& shared_grabber() {
  static SharedGrabber* const g = new SharedGrabber;
  return *g;
}

// The smallest pixel rectangle that covers `r`.
PixelRect covering(const CaptureRect& r) {
  const int64_t left = x11::clamp_to<int64_t>(std::floor(r.x));
  const int64_t top = x11::clamp_to<int64_t>(std::floor(r.y));
  const int64_t right = x11::clamp_to<int64_t>(std::ceil(r.x + r.width));
  const int64_t bottom = x11::clamp_to<int64_t>(std::ceil(r.y + r.height));
  auto to_i32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const int32_t x = to_i32(left);
  const int32_t y = to_i32(top);
  return PixelRect{x, y, static_cast<uint32_t>(std::clamp<int64_t>(right - x, 0, UINT32_MAX)),
                   static_cast<uint32_t>(std::clamp<int64_t>(bottom - y, 0, UINT32_MAX))};
}

CaptureRect to_capture_rect(const PixelRect& r) {
  return CaptureRect{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                     static_cast<double>(r.height)};
}

CaptureResult<StillImage> to_still(std::expected<x11::BgraImage, std::string> grabbed,
                                   const CaptureRect& rect) {
  if (!grabbed) {
    if (grabbed.error().starts_with("unsupported pixel format")) {
      return std::unexpected(CaptureError::encoder("failed to read screenshot pixels: " + grabbed.error()));
    }
    return std::unexpected(CaptureError::encoder("failed to capture screenshot: " + grabbed.error()));
  }
  return StillImage{std::move(grabbed->bytes), rect, grabbed->width, grabbed->height};
}

// Reads `region` of the screen with the excluded windows left out of it.
CaptureResult<StillImage> grab_screen(const std::shared_ptr<const x11::Connection>& conn,
                                      const x11::ResolvedTarget& target, const PixelRect& region,
                                      const CaptureRect& rect, const std::vector<xcb_window_t>& leave_out,
                                      Reuse& reuse, xcb_window_t keep = XCB_WINDOW_NONE) {
  const PixelRect visible = x11::intersect(region, target.screen);
  if (visible.empty()) {
    return std::unexpected(
        CaptureError::encoder("failed to capture screenshot: the area is outside the screen"));
  }
  // Part of the area may lie beyond the screen (a monitor the server places
  // there); the image then shows the visible part and says so in its rect.
  const CaptureRect shown = visible == region ? rect : to_capture_rect(visible);
  // Nothing on screen changes for the still: a take running meanwhile
  // records the left-out windows as they are.
  const x11::LeftOutWindows out(conn, visible, leave_out, keep);
  return shared_grabber().with(conn, [&](x11::Grabber& grabber) -> CaptureResult<StillImage> {
    const StillImage* previous = reuse.previous;
    if (out.needs_painting()) {
      // Compared once painted, by the caller.
      auto grabbed =
          grabber.grab(conn->root(), conn->screen().root_depth, visible, std::move(reuse.recycled));
      if (grabbed) out.paint(grabber, *grabbed);
      return to_still(std::move(grabbed), shown);
    }
    if (previous == nullptr || previous->rect != shown || previous->width != visible.width ||
        previous->height != visible.height) {
      return to_still(
          grabber.grab(conn->root(), conn->screen().root_depth, visible, std::move(reuse.recycled)), shown);
    }
    auto grabbed = grabber.grab_if_changed(conn->root(), conn->screen().root_depth, visible, previous->bgra,
                                           reuse.recycled);
    reuse.compared = true;
    if (grabbed && !*grabbed) {
      reuse.unchanged = true;
      return StillImage{};
    }
    if (!grabbed) return to_still(std::unexpected(std::move(grabbed.error())), shown);
    return to_still(std::move(**grabbed), shown);
  });
}

// A window's own contents, read from the off-screen pixmap that a compositing
// manager (or the exclusion registry's redirection) keeps for its top-level
// window. None when the window has no such pixmap.
std::optional<CaptureResult<StillImage>> grab_window_contents(
    const std::shared_ptr<const x11::Connection>& conn, xcb_window_t window, const CaptureRect& bounds,
    Reuse& reuse) {
  if (!conn->extensions().composite || x11::contents_kept_for_stills_only(*conn)) return std::nullopt;
  const auto top = x11::toplevel_of(*conn, window);
  if (!top) return std::nullopt;
  xcb_connection_t* c = conn->xcb();
  auto geometry =
      x11::take_reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, *top), xcb_get_geometry_reply);
  if (!geometry || !x11::bgra_compatible(*conn, geometry->depth)) return std::nullopt;
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  if (xcb_generic_error_t* error =
          xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, *top, pixmap))) {
    std::free(error);  // not redirected: nothing keeps its contents
    return std::nullopt;
  }
  // The pixmap holds the top-level window with its border; its origin is the
  // outer corner, which the geometry gives in root coordinates.
  const uint32_t border = geometry->border_width;
  const PixelRect pixmap_area{geometry->x, geometry->y, geometry->width + 2u * border,
                              geometry->height + 2u * border};
  const PixelRect region = x11::intersect(covering(bounds), pixmap_area);
  std::optional<CaptureResult<StillImage>> result;
  if (!region.empty()) {
    const PixelRect local{region.x - pixmap_area.x, region.y - pixmap_area.y, region.width, region.height};
    const CaptureRect shown = to_capture_rect(region) == bounds ? bounds : to_capture_rect(region);
    result = shared_grabber().with(conn, [&](x11::Grabber& grabber) {
      return to_still(grabber.grab(pixmap, geometry->depth, local, std::move(reuse.recycled)), shown);
    });
  }
  xcb_free_pixmap(c, pixmap);
  xcb_flush(c);
  return result;
}

// The application's own on-screen windows that "leave own windows out"
// removes: overlays, and every other window except settings windows and
// large floating panels.
std::vector<xcb_window_t> own_windows_to_leave_out(const x11::Connection& conn) {
  std::vector<xcb_window_t> result;
  const int32_t self = getpid();
  for (const x11::ClientWindow& w : x11::list_clients(conn)) {
    if (!w.on_screen() || w.pid != self) continue;
    const std::string_view title = orvel_base::text::trim_unicode(w.title);
    const bool small =
        std::max<uint32_t>(w.bounds.width, 1) < 700 || std::max<uint32_t>(w.bounds.height, 1) < 500;
    const bool settings = title == "Settings" || title == "设置";
    if (is_own_overlay_title(w.title) || (!settings && (small || w.layer == 0))) result.push_back(w.id);
  }
  return result;
}

// An area across several displays: read whole from the screen, which holds
// every display, with what no display shows (the root beyond a smaller
// monitor) left blank, as a box dragged across them has it.
CaptureResult<StillImage> capture_spanning_area(const std::shared_ptr<const x11::Connection>& conn,
                                                const x11::ResolvedTarget& target,
                                                const std::vector<xcb_window_t>& leave_out, Reuse& reuse) {
  // Compared whole once blanked, by the caller: the screen's pixels there
  // are not what the still holds.
  reuse.previous = nullptr;
  auto still =
      grab_screen(conn, target, covering(target.capture_rect), target.capture_rect, leave_out, reuse);
  if (!still || still->width == 0 || still->height == 0) return still;
  const int64_t left = x11::clamp_to<int64_t>(std::floor(still->rect.x));
  const int64_t top = x11::clamp_to<int64_t>(std::floor(still->rect.y));
  std::vector<std::pair<int64_t, int64_t>> shown;
  for (uint32_t row = 0; row < still->height; ++row) {
    const int64_t y = top + row;
    shown.clear();
    for (const PixelRect& d : target.spanned) {
      if (y < d.y || y >= d.bottom()) continue;
      shown.emplace_back(std::clamp<int64_t>(d.x - left, 0, still->width),
                         std::clamp<int64_t>(d.right() - left, 0, still->width));
    }
    std::ranges::sort(shown);
    uint8_t* line = still->bgra.data() + size_t{row} * still->width * 4;
    int64_t at = 0;
    for (const auto& [from, to] : shown) {
      if (from > at) std::fill(line + at * 4, line + from * 4, uint8_t{0});
      at = std::max(at, to);
    }
    if (at < still->width) std::fill(line + at * 4, line + size_t{still->width} * 4, uint8_t{0});
  }
  return still;
}

CaptureResult<StillImage> capture_area(const std::shared_ptr<const x11::Connection>& conn,
                                       const x11::ResolvedTarget& target,
                                       const std::vector<xcb_window_t>& leave_out, Reuse& reuse) {
  if (!target.spanned.empty()) return capture_spanning_area(conn, target, leave_out, reuse);
  // The display is the one holding the area's centre; an X display image has
  // exactly its size in pixels. Only the crop box is read from the server:
  // the same pixels as cropping a whole-display image, for less work.
  const PixelRect& d = target.display.bounds;
  auto box = area_crop_box(d.width, d.height, to_capture_rect(d), target.capture_rect);
  if (!box) return std::unexpected(box.error());
  // The box lies inside the display, so its corner fits the display's coordinates.
  const PixelRect region{static_cast<int32_t>(int64_t{d.x} + box->left),
                         static_cast<int32_t>(int64_t{d.y} + box->top), box->right - box->left,
                         box->bottom - box->top};
  return grab_screen(conn, target, region, target.capture_rect, leave_out, reuse);
}

CaptureResult<StillImage> capture_window(const std::shared_ptr<const x11::Connection>& conn,
                                         const x11::ResolvedTarget& target, StillOptions options,
                                         const std::vector<xcb_window_t>& leave_out, Reuse& reuse) {
  if (options.window_alone) {
    if (auto contents = grab_window_contents(conn, target.window, target.capture_rect, reuse))
      return std::move(*contents);
  }
  return grab_screen(conn, target, covering(target.capture_rect), target.capture_rect, leave_out, reuse,
                     target.window);
}

}  // namespace

CaptureResult<CropBox> area_crop_box(uint32_t image_width, uint32_t image_height, const CaptureRect& display,
                                     const CaptureRect& area) {
  const double iw = image_width;
  const double ih = image_height;
  if (image_width < 2 || image_height < 2) return std::unexpected(crop_empty());
  double s = std::max({iw / std::max(display.width, 1.0), ih / std::max(display.height, 1.0), 1.0});
  if (!std::isfinite(s)) s = 1.0;  // a display size of NaN would poison every edge
  // NaN or huge geometry must not reach an integer conversion unclamped.
  auto edge = [](double v) { return x11::clamp_to<int64_t>(v); };
  const int64_t left = std::clamp<int64_t>(edge(std::floor((area.x - display.x) * s)), 0, image_width - 1);
  const int64_t top = std::clamp<int64_t>(edge(std::floor((area.y - display.y) * s)), 0, image_height - 1);
  int64_t right = std::min<int64_t>(edge(std::ceil((area.x - display.x + area.width) * s)), image_width);
  int64_t bottom = std::min<int64_t>(edge(std::ceil((area.y - display.y + area.height) * s)), image_height);
  if (right <= left) right = left + 1;
  if (bottom <= top) bottom = top + 1;
  if (right - left < 2 || bottom - top < 2) return std::unexpected(crop_empty());
  return CropBox{static_cast<uint32_t>(left), static_cast<uint32_t>(top), static_cast<uint32_t>(right),
                 static_cast<uint32_t>(bottom)};
}

CaptureResult<StillImage> capture_still(const LiveSource& source, StillOptions options) {
  return capture_still(source, options, {});
}

CaptureResult<StillImage> capture_still(const LiveSource& source, StillOptions options,
                                        std::vector<uint8_t> recycled) {
  Reuse reuse{std::move(recycled)};
  return take(source, options, reuse);
}

CaptureResult<std::optional<StillImage>> capture_still_if_changed(const LiveSource& source,
                                                                  StillOptions options,
                                                                  const StillImage& previous,
                                                                  std::vector<uint8_t>& recycled) {
  Reuse reuse{std::move(recycled), &previous};
  auto still = take(source, options, reuse);
  if (!still) return std::unexpected(std::move(still.error()));
  if (reuse.unchanged) {
    recycled = std::move(reuse.recycled);
    return std::nullopt;
  }
  // A still read where nothing compared it on the way (a window's own contents).
  if (!reuse.compared && still->rect == previous.rect && still->width == previous.width &&
      still->height == previous.height && still->bgra == previous.bgra) {
    recycled = std::move(still->bgra);
    return std::nullopt;
  }
  return std::optional<StillImage>{std::move(*still)};
}

namespace {

CaptureResult<StillImage> take(const LiveSource& source, StillOptions options, Reuse& reuse) {
  auto conn = x11::Connection::shared();
  if (!conn) return std::unexpected(CaptureError::screen_recording_denied());
  const x11::CaptureFlags flags{options.include_menu_bar, options.exclude_own_windows, options.window_alone};
  auto target = x11::resolve_target(*conn, source, flags);
  if (!target) return std::unexpected(target.error());

  const std::vector<xcb_window_t> leave_out =
      options.exclude_own_windows ? own_windows_to_leave_out(*conn) : std::vector<xcb_window_t>{};
  if (source.is<LiveSource::Area>()) return capture_area(conn, *target, leave_out, reuse);
  if (source.is<LiveSource::Window>()) return capture_window(conn, *target, options, leave_out, reuse);
  return grab_screen(conn, *target, target->display.bounds, target->capture_rect, leave_out, reuse);
}

}  // namespace

}  // namespace orvel_capture::macos::snapshot
