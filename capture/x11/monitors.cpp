#include "capture/x11/monitors.hpp"

#include <xcb/randr.h>

#include <algorithm>

namespace orvel_capture::x11 {

namespace {

PixelRect root_size(const Connection& conn, xcb_get_geometry_cookie_t cookie) {
  auto geometry = take_reply<xcb_get_geometry_reply_t>(conn.xcb(), cookie, xcb_get_geometry_reply);
  const uint32_t width = geometry ? geometry->width : conn.screen().width_in_pixels;
  const uint32_t height = geometry ? geometry->height : conn.screen().height_in_pixels;
  return PixelRect{0, 0, std::max<uint32_t>(width, 1), std::max<uint32_t>(height, 1)};
}

}  // namespace

void sort_monitors(std::vector<Monitor>& monitors) {
  std::stable_sort(monitors.begin(), monitors.end(), [](const Monitor& a, const Monitor& b) {
    if (a.primary != b.primary) return a.primary;
    if (a.bounds.x != b.bounds.x) return a.bounds.x < b.bounds.x;
    return a.bounds.y < b.bounds.y;
  });
}

PixelRect screen_bounds(const Connection& conn) {
  return root_size(conn, xcb_get_geometry(conn.xcb(), conn.root()));
}

std::vector<Monitor> list_monitors(const Connection& conn) {
  std::vector<Monitor> monitors;
  xcb_connection_t* c = conn.xcb();
  // Asked along with the monitors, for the fallback, at no extra round trip.
  const xcb_get_geometry_cookie_t root = xcb_get_geometry(c, conn.root());
  if (conn.extensions().randr_monitors) {
    auto reply = take_reply<xcb_randr_get_monitors_reply_t>(c, xcb_randr_get_monitors(c, conn.root(), 1),
                                                            xcb_randr_get_monitors_reply);
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& m = *it.data;
        monitors.push_back(
            Monitor{PixelRect{m.x, m.y, std::max<uint32_t>(m.width, 1), std::max<uint32_t>(m.height, 1)},
                    m.primary != 0});
      }
    }
  }
  // A monitor that holds another whole is no screen of its own: the
  // automatic monitor of an output that monitors made for parts of it
  // (xrandr --setmonitor, as for a wide screen split in two) still spans
  // them all, and a take of "display 2" would be of that span.
  const std::vector<Monitor> listed = monitors;
  std::erase_if(monitors, [&](const Monitor& m) {
    return std::any_of(listed.begin(), listed.end(), [&](const Monitor& other) {
      return other.bounds != m.bounds && intersect(other.bounds, m.bounds) == other.bounds;
    });
  });
  const PixelRect screen = root_size(conn, root);
  if (monitors.empty()) monitors.push_back(Monitor{screen, true});
  sort_monitors(monitors);
  return monitors;
}

}  // namespace orvel_capture::x11
