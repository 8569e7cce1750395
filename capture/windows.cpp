#include "capture/windows.hpp"

#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/exclusion.hpp"
#include "capture/x11/text.hpp"
#include "capture/x11/window_list.hpp"

namespace orvel_capture {

namespace {

constexpr std::array<std::string_view, 9> kOwnOverlayTitles = {
    "Orvel Overlay",
    "Orvel Shot",
    "Orvel Camera",
    "Orvel Area Guide",
    "Orvel Shot Toast",
    "Orvel Shot Scroll",
    "Orvel Shot Overlay",
    "Orvel Shot Overlay Toast",
    "Orvel Shot Scroll Preview",
};
constexpr std::string_view kOverlayPrefix = "Orvel Overlay ";

bool is_settings_title(std::string_view title) {
  const std::string_view t = orvel_base::text::trim_unicode(title);
  return t == "Settings" || t == "设置";
}

OnScreenWindow to_on_screen(const x11::ClientWindow& w) {
  return OnScreenWindow{w.title,
                        w.id,
                        static_cast<double>(w.bounds.x),
                        static_cast<double>(w.bounds.y),
                        std::max<uint32_t>(w.bounds.width, 1),
                        std::max<uint32_t>(w.bounds.height, 1),
                        w.layer,
                        w.pid};
}

// Every client window, front to back.
std::vector<x11::ClientWindow> clients_front_to_back(const x11::Connection& conn) {
  std::vector<x11::ClientWindow> clients = x11::list_clients(conn);
  std::reverse(clients.begin(), clients.end());
  return clients;
}

// The front-most window of `pid`, preferring one that is on screen.
std::optional<x11::ClientWindow> front_window_of(const x11::Connection& conn, int32_t pid) {
  std::optional<x11::ClientWindow> fallback;
  for (x11::ClientWindow& w : clients_front_to_back(conn)) {
    if (w.pid != pid || w.desktop) continue;
    if (w.on_screen()) return std::move(w);
    if (!fallback) fallback = std::move(w);
  }
  return fallback;
}

bool is_main_thread() { return gettid() == getpid(); }

bool is_mouse_overlay_title(std::string_view title) {
  const std::string_view t = orvel_base::text::trim_unicode(title);
  return t == "Orvel Overlay" || (t.size() > 13 && t.starts_with(kOverlayPrefix)) ||
         t == "Orvel Shot Overlay";
}

// The windows of this process, mapped or not: the root's children (where
// windows that were never mapped live), the window manager's clients, and
// the registered overlays.
std::vector<x11::ClientWindow> own_windows(const x11::Connection& conn) {
  xcb_connection_t* c = conn.xcb();
  std::vector<xcb_window_t> ids;
  if (auto tree =
          x11::take_reply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, conn.root()), xcb_query_tree_reply)) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    ids.assign(children, children + xcb_query_tree_children_length(tree.get()));
  }
  for (const x11::ClientWindow& w : x11::list_clients(conn)) ids.push_back(w.id);
  for (xcb_window_t w : x11::excluded_windows()) ids.push_back(w);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<x11::ClientWindow> own = x11::describe_windows(conn, ids);
  const int32_t self = getpid();
  std::erase_if(own, [self](const x11::ClientWindow& w) { return w.pid != self; });
  return own;
}

}  // namespace

bool is_own_overlay_title(std::string_view title) {
  const std::string_view t = orvel_base::text::trim_unicode(title);
  if (std::find(kOwnOverlayTitles.begin(), kOwnOverlayTitles.end(), t) != kOwnOverlayTitles.end())
    return true;
  return t.size() > 13 && t.starts_with(kOverlayPrefix);
}

bool passes_level_rule(int32_t layer, std::string_view title, double width, double height) {
  if (layer == 0) return true;
  if (is_own_overlay_title(title)) return false;
  return is_settings_title(title) || (width >= 700 && height >= 500);
}

bool is_own_overlay_window(std::string_view title, double width, double height) {
  if (is_own_overlay_title(title)) return true;
  return orvel_base::text::trim_unicode(title).empty() && (width < 400 || height < 120);
}

std::vector<OnScreenWindow> window_list_snapshot() {
  auto conn = x11::Connection::shared();
  if (!conn) return {};
  std::vector<OnScreenWindow> result;
  for (const x11::ClientWindow& w : clients_front_to_back(*conn)) {
    if (w.on_screen()) result.push_back(to_on_screen(w));
  }
  return result;
}

std::optional<int32_t> window_owner_pid(uint64_t number) {
  for (const OnScreenWindow& w : window_list_snapshot()) {
    if (w.number == number) return w.owner_pid;
  }
  return std::nullopt;
}

std::optional<WindowBounds> window_bounds(uint64_t number) {
  for (const OnScreenWindow& w : window_list_snapshot()) {
    if (w.number == number) {
      return WindowBounds{w.x, w.y, static_cast<double>(w.width), static_cast<double>(w.height)};
    }
  }
  return std::nullopt;
}

bool window_exists(uint64_t number) {
  auto conn = x11::Connection::shared();
  if (!conn) return true;
  xcb_connection_t* c = conn->xcb();
  auto window = static_cast<xcb_window_t>(number);
  auto reply = x11::take_reply<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes(c, window),
                                                                  xcb_get_window_attributes_reply);
  return reply != nullptr;
}

std::optional<uint64_t> window_id_at(const std::vector<OnScreenWindow>& front_to_back, double px, double py,
                                     int32_t own_pid, bool skip_own_overlays) {
  for (const OnScreenWindow& w : front_to_back) {
    const double width = w.width;
    const double height = w.height;
    if (!passes_level_rule(w.layer, w.title, width, height)) continue;
    if (!(w.x <= px && px < w.x + width && w.y <= py && py < w.y + height)) continue;
    if (w.owner_pid == own_pid && is_own_overlay_window(w.title, width, height)) {
      if (skip_own_overlays) continue;
      return std::nullopt;
    }
    if (width < 80 || height < 80) continue;
    return w.number;
  }
  return std::nullopt;
}

std::optional<uint64_t> window_id_under_cursor(bool skip_own_overlays) {
  auto conn = x11::Connection::shared();
  if (!conn) return std::nullopt;
  const auto pointer = x11::pointer_position(*conn);
  if (!pointer) return std::nullopt;
  return window_id_at(window_list_snapshot(), pointer->first, pointer->second, getpid(), skip_own_overlays);
}

std::optional<int32_t> app_pid_at_point(double x, double y) {
  const int32_t self = getpid();
  for (const OnScreenWindow& w : window_list_snapshot()) {
    if (w.layer != 0 || w.owner_pid == self) continue;
    if (w.x <= x && x < w.x + w.width && w.y <= y && y < w.y + w.height) return w.owner_pid;
  }
  return std::nullopt;
}

void activate_app(int32_t pid) {
  if (pid <= 0 || pid == getpid()) return;
  auto conn = x11::Connection::shared();
  if (!conn) return;
  if (x11::active_window_pid(*conn) == pid) return;
  const auto target = front_window_of(*conn, pid);
  if (!target) return;

  xcb_connection_t* c = conn->xcb();
  // Mapping restores a minimised window; raising asks for the top of the stack.
  xcb_map_window(c, target->id);
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, target->id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  if (x11::window_manager_running(*conn)) {
    // Source indication 2 (a pager acting for the user) makes window
    // managers follow the request rather than treat it as focus stealing.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target->id;
    event.type = conn->atoms().net_active_window;
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, conn->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  } else {
    // Without a window manager nobody hands out the focus but us.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, target->id, XCB_CURRENT_TIME);
  }
  xcb_flush(c);
  conn->discard_events();
}

std::optional<std::string> app_bundle_id(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  auto conn = x11::Connection::shared();
  if (!conn) return std::nullopt;
  for (const x11::ClientWindow& w : clients_front_to_back(*conn)) {
    if (w.pid == pid && !w.app_id().empty()) return w.app_id();
  }
  return std::nullopt;
}

bool is_finder_pid(std::optional<int32_t> pid) {
  if (!pid) return false;
  const auto bundle = app_bundle_id(*pid);
  return bundle && orvel_base::text::equals_ignoring_ascii_case(*bundle, "com.apple.finder");
}

void set_overlays_ignore_mouse(bool ignore) {
  if (!is_main_thread()) return;
  auto conn = x11::Connection::shared();
  if (!conn || !conn->extensions().xfixes) return;
  xcb_connection_t* c = conn->xcb();
  xcb_xfixes_region_t empty = XCB_NONE;
  if (ignore) {
    empty = xcb_generate_id(c);
    xcb_xfixes_create_region(c, empty, 0, nullptr);
  }
  for (const x11::ClientWindow& w : own_windows(*conn)) {
    // An empty input shape lets the pointer through to the windows below;
    // no shape at all restores the window's whole area.
    if (is_mouse_overlay_title(w.title))
      xcb_xfixes_set_window_shape_region(c, w.id, XCB_SHAPE_SK_INPUT, 0, 0, empty);
  }
  if (empty != XCB_NONE) xcb_xfixes_destroy_region(c, empty);
  conn->sync();
  conn->discard_events();
}

}  // namespace orvel_capture
