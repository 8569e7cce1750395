#include "capture/x11/window_list.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "capture/x11/text.hpp"

namespace orvel_capture::x11 {

namespace {

using PropertyReply = Reply<xcb_get_property_reply_t>;

xcb_get_property_cookie_t ask_property(const Connection& conn, xcb_window_t window, xcb_atom_t property,
                                       uint32_t max_words) {
  return xcb_get_property(conn.xcb(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, max_words);
}

PropertyReply take_property(const Connection& conn, xcb_get_property_cookie_t cookie) {
  return take_reply<xcb_get_property_reply_t>(conn.xcb(), cookie, xcb_get_property_reply);
}

// The 32-bit items of a property reply (CARDINAL, WINDOW, ATOM lists).
std::vector<uint32_t> words(const PropertyReply& reply) {
  if (!reply || reply->format != 32) return {};
  const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<uint32_t>(data, data + std::max(count, 0));
}

std::string_view bytes(const PropertyReply& reply) {
  if (!reply || reply->format != 8) return {};
  return std::string_view(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          static_cast<size_t>(std::max(xcb_get_property_value_length(reply.get()), 0)));
}

// A window title from _NET_WM_NAME (UTF-8) or WM_NAME (Latin-1, or UTF-8
// when a client tagged it so); empty when neither holds text.
std::string read_title(const Atoms& atoms, const PropertyReply& net_name, const PropertyReply& wm_name) {
  if (net_name && net_name->type == atoms.utf8_string && net_name->format == 8) {
    return sanitize_utf8(bytes(net_name));
  }
  if (!wm_name || wm_name->format != 8) return {};
  if (wm_name->type == atoms.utf8_string) return sanitize_utf8(bytes(wm_name));
  // STRING is Latin-1. COMPOUND_TEXT agrees with it as long as no escape
  // sequences switch the character set, which is all that is read here.
  return latin1_to_utf8(bytes(wm_name));
}

// WM_CLASS: instance and class, each NUL-terminated Latin-1.
std::pair<std::string, std::string> read_class(const PropertyReply& reply) {
  std::string_view raw = bytes(reply);
  const size_t split = raw.find('\0');
  std::string_view instance = raw.substr(0, split);
  std::string_view klass = split == std::string_view::npos ? std::string_view() : raw.substr(split + 1);
  if (const size_t end = klass.find('\0'); end != std::string_view::npos) klass = klass.substr(0, end);
  return {latin1_to_utf8(instance), latin1_to_utf8(klass)};
}

// Left, right, top, bottom of a frame-extents property; zeros when unset.
std::array<int64_t, 4> read_extents(const PropertyReply& reply) {
  const std::vector<uint32_t> w = words(reply);
  if (w.size() < 4) return {0, 0, 0, 0};
  return {w[0], w[1], w[2], w[3]};
}

int32_t level_of(const Atoms& a, bool override_redirect, const std::vector<uint32_t>& types,
                 const std::vector<uint32_t>& states, bool& desktop) {
  desktop = false;
  int32_t result = override_redirect ? level::kPopUp : level::kNormal;
  // The type list is in order of preference: the first one known decides.
  for (uint32_t t : types) {
    if (t == a.net_wm_window_type_desktop) {
      desktop = true;
      break;
    }
    if (t == a.net_wm_window_type_dock) {
      result = level::kDock;
      break;
    }
    if (t == a.net_wm_window_type_toolbar || t == a.net_wm_window_type_menu ||
        t == a.net_wm_window_type_utility) {
      result = level::kFloating;
      break;
    }
    if (t == a.net_wm_window_type_dropdown_menu || t == a.net_wm_window_type_popup_menu ||
        t == a.net_wm_window_type_tooltip || t == a.net_wm_window_type_notification ||
        t == a.net_wm_window_type_combo || t == a.net_wm_window_type_dnd) {
      result = level::kPopUp;
      break;
    }
  }
  if (result == level::kNormal &&
      std::find(states.begin(), states.end(), a.net_wm_state_above) != states.end()) {
    result = level::kFloating;
  }
  return result;
}

PixelRect frame_bounds(int64_t x, int64_t y, int64_t width, int64_t height,
                       const std::array<int64_t, 4>& frame, const std::array<int64_t, 4>& shadow) {
  // Window-manager decorations are part of what the user sees as the window;
  // client-side shadows (_GTK_FRAME_EXTENTS) are not.
  x += shadow[0] - frame[0];
  y += shadow[2] - frame[2];
  width += frame[0] + frame[1] - shadow[0] - shadow[1];
  height += frame[2] + frame[3] - shadow[2] - shadow[3];
  auto to_i32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  auto to_size = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 1, UINT32_MAX)); };
  return PixelRect{to_i32(x), to_i32(y), to_size(width), to_size(height)};
}

// Requests for one window, all sent before any reply is read.
struct Pending {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  xcb_get_property_cookie_t net_name, wm_name, wm_class, pid, frame, shadow, types, states;
};

}  // namespace

bool window_manager_running(const Connection& conn) {
  const Atoms& a = conn.atoms();
  const std::vector<uint32_t> check =
      words(take_property(conn, ask_property(conn, conn.root(), a.net_supporting_wm_check, 1)));
  if (check.empty() || check[0] == XCB_WINDOW_NONE) return false;
  // A stale property outlives a crashed window manager; the live one points
  // its check window at itself.
  const std::vector<uint32_t> self =
      words(take_property(conn, ask_property(conn, check[0], a.net_supporting_wm_check, 1)));
  return !self.empty() && self[0] == check[0];
}

bool compositing_manager_running(const Connection& conn) {
  xcb_connection_t* c = conn.xcb();
  auto reply = take_reply<xcb_get_selection_owner_reply_t>(
      c, xcb_get_selection_owner(c, conn.atoms().net_wm_cm_screen), xcb_get_selection_owner_reply);
  return reply && reply->owner != XCB_WINDOW_NONE;
}

namespace {

std::vector<Pending> ask_windows(const Connection& conn, const std::vector<xcb_window_t>& windows) {
  xcb_connection_t* c = conn.xcb();
  const Atoms& a = conn.atoms();
  std::vector<Pending> pending;
  pending.reserve(windows.size());
  for (xcb_window_t w : windows) {
    pending.push_back(Pending{
        xcb_get_window_attributes(c, w),
        xcb_get_geometry(c, w),
        xcb_translate_coordinates(c, w, conn.root(), 0, 0),
        ask_property(conn, w, a.net_wm_name, 1024),
        ask_property(conn, w, XCB_ATOM_WM_NAME, 1024),
        ask_property(conn, w, XCB_ATOM_WM_CLASS, 256),
        ask_property(conn, w, a.net_wm_pid, 1),
        ask_property(conn, w, a.net_frame_extents, 4),
        ask_property(conn, w, a.gtk_frame_extents, 4),
        ask_property(conn, w, a.net_wm_window_type, 32),
        ask_property(conn, w, a.net_wm_state, 32),
    });
  }
  return pending;
}

// Answers nobody reads: xcb keeps each until it is taken or let go.
void drop_windows(const Connection& conn, const std::vector<Pending>& pending) {
  xcb_connection_t* c = conn.xcb();
  for (const Pending& p : pending) {
    for (const unsigned int sequence :
         {p.attributes.sequence, p.geometry.sequence, p.origin.sequence, p.net_name.sequence,
          p.wm_name.sequence, p.wm_class.sequence, p.pid.sequence, p.frame.sequence, p.shadow.sequence,
          p.types.sequence, p.states.sequence})
      xcb_discard_reply(c, sequence);
  }
}

std::vector<ClientWindow> take_windows(const Connection& conn, const std::vector<xcb_window_t>& windows,
                                       const std::vector<Pending>& pending) {
  xcb_connection_t* c = conn.xcb();
  const Atoms& a = conn.atoms();
  std::vector<ClientWindow> result;
  result.reserve(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    const Pending& p = pending[i];
    auto attributes =
        take_reply<xcb_get_window_attributes_reply_t>(c, p.attributes, xcb_get_window_attributes_reply);
    auto geometry = take_reply<xcb_get_geometry_reply_t>(c, p.geometry, xcb_get_geometry_reply);
    auto origin = take_reply<xcb_translate_coordinates_reply_t>(c, p.origin, xcb_translate_coordinates_reply);
    PropertyReply net_name = take_property(conn, p.net_name);
    PropertyReply wm_name = take_property(conn, p.wm_name);
    PropertyReply wm_class = take_property(conn, p.wm_class);
    PropertyReply pid = take_property(conn, p.pid);
    PropertyReply frame = take_property(conn, p.frame);
    PropertyReply shadow = take_property(conn, p.shadow);
    PropertyReply types = take_property(conn, p.types);
    PropertyReply states = take_property(conn, p.states);
    if (!attributes || !geometry || !origin) continue;  // gone meanwhile

    ClientWindow w;
    w.id = windows[i];
    w.title = read_title(a, net_name, wm_name);
    std::tie(w.wm_instance, w.wm_class) = read_class(wm_class);
    if (const auto v = words(pid); !v.empty())
      w.pid = static_cast<int32_t>(std::min<uint32_t>(v[0], INT32_MAX));
    const std::vector<uint32_t> state_list = words(states);
    w.layer = level_of(a, attributes->override_redirect != 0, words(types), state_list, w.desktop);
    w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    w.hidden = std::find(state_list.begin(), state_list.end(), a.net_wm_state_hidden) != state_list.end();
    w.bounds = frame_bounds(origin->dst_x, origin->dst_y, geometry->width, geometry->height,
                            read_extents(frame), read_extents(shadow));
    result.push_back(std::move(w));
  }
  return result;
}

}  // namespace

std::vector<ClientWindow> describe_windows(const Connection& conn, const std::vector<xcb_window_t>& windows) {
  return take_windows(conn, windows, ask_windows(conn, windows));
}

std::vector<ClientWindow> list_clients(const Connection& conn) {
  const Atoms& a = conn.atoms();
  // A still asks for the list before its first frame: whether a window
  // manager keeps the lists, the lists, and then the windows on them with
  // whether that manager is alive, each step one round trip, not one per
  // question.
  const auto check_asked = ask_property(conn, conn.root(), a.net_supporting_wm_check, 1);
  const auto stacking_asked = ask_property(conn, conn.root(), a.net_client_list_stacking, 1u << 16);
  const auto list_asked = ask_property(conn, conn.root(), a.net_client_list, 1u << 16);
  const std::vector<uint32_t> check = words(take_property(conn, check_asked));
  std::vector<uint32_t> managed = words(take_property(conn, stacking_asked));
  const std::vector<uint32_t> listed = words(take_property(conn, list_asked));
  if (managed.empty()) managed = listed;
  if (!check.empty() && check[0] != XCB_WINDOW_NONE && !managed.empty()) {
    // A stale property outlives a crashed window manager; the live one
    // points its check window at itself.
    const auto self_asked = ask_property(conn, check[0], a.net_supporting_wm_check, 1);
    const std::vector<xcb_window_t> windows(managed.begin(), managed.end());
    const std::vector<Pending> pending = ask_windows(conn, windows);
    const std::vector<uint32_t> self = words(take_property(conn, self_asked));
    if (!self.empty() && self[0] == check[0]) return take_windows(conn, windows, pending);
    drop_windows(conn, pending);
  }

  // No window manager: the root's children are the top-level windows, in
  // stacking order from the bottom.
  xcb_connection_t* c = conn.xcb();
  auto tree = take_reply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, conn.root()), xcb_query_tree_reply);
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  std::vector<xcb_window_t> ids(children, children + xcb_query_tree_children_length(tree.get()));
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  cookies.reserve(ids.size());
  for (xcb_window_t w : ids) cookies.push_back(xcb_get_window_attributes(c, w));
  std::vector<xcb_window_t> clients;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto attr = take_reply<xcb_get_window_attributes_reply_t>(c, cookies[i], xcb_get_window_attributes_reply);
    if (attr && attr->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && !attr->override_redirect)
      clients.push_back(ids[i]);
  }
  return describe_windows(conn, clients);
}

std::optional<xcb_window_t> toplevel_of(const Connection& conn, xcb_window_t window) {
  xcb_connection_t* c = conn.xcb();
  if (window == conn.root()) return std::nullopt;
  // Window managers nest clients one or two levels deep; the bound only
  // guards against a tree that changes under us.
  for (int depth = 0; depth < 64; ++depth) {
    auto tree = take_reply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, window), xcb_query_tree_reply);
    if (!tree) return std::nullopt;
    if (tree->parent == conn.root()) return window;
    if (tree->parent == XCB_WINDOW_NONE) return std::nullopt;
    window = tree->parent;
  }
  return std::nullopt;
}

std::vector<std::optional<xcb_window_t>> toplevels_of(const Connection& conn,
                                                      const std::vector<xcb_window_t>& windows) {
  xcb_connection_t* c = conn.xcb();
  std::vector<std::optional<xcb_window_t>> out(windows.size());
  // Where each window's walk has got to; the walks go up a level together.
  std::vector<std::pair<size_t, xcb_window_t>> walking;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (windows[i] != conn.root()) walking.emplace_back(i, windows[i]);
  }
  for (int depth = 0; depth < 64 && !walking.empty(); ++depth) {
    std::vector<xcb_query_tree_cookie_t> asked;
    asked.reserve(walking.size());
    for (const auto& [i, w] : walking) asked.push_back(xcb_query_tree(c, w));
    std::vector<std::pair<size_t, xcb_window_t>> higher;
    for (size_t k = 0; k < walking.size(); ++k) {
      auto tree = take_reply<xcb_query_tree_reply_t>(c, asked[k], xcb_query_tree_reply);
      if (!tree || tree->parent == XCB_WINDOW_NONE) continue;
      const auto [i, w] = walking[k];
      if (tree->parent == conn.root()) {
        out[i] = w;
      } else {
        higher.emplace_back(i, tree->parent);
      }
    }
    walking = std::move(higher);
  }
  return out;
}

std::optional<std::pair<double, double>> pointer_position(const Connection& conn) {
  xcb_connection_t* c = conn.xcb();
  auto reply =
      take_reply<xcb_query_pointer_reply_t>(c, xcb_query_pointer(c, conn.root()), xcb_query_pointer_reply);
  if (!reply || !reply->same_screen) return std::nullopt;
  return std::pair<double, double>(reply->root_x, reply->root_y);
}

std::optional<xcb_window_t> active_window(const Connection& conn) {
  if (window_manager_running(conn)) {
    const std::vector<uint32_t> v =
        words(take_property(conn, ask_property(conn, conn.root(), conn.atoms().net_active_window, 1)));
    if (v.empty() || v[0] == XCB_WINDOW_NONE) return std::nullopt;
    return v[0];
  }
  xcb_connection_t* c = conn.xcb();
  auto focus = take_reply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c), xcb_get_input_focus_reply);
  if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == conn.root()) {
    return std::nullopt;
  }
  return focus->focus;
}

std::optional<int32_t> window_pid(const Connection& conn, xcb_window_t window) {
  const std::vector<uint32_t> v =
      words(take_property(conn, ask_property(conn, window, conn.atoms().net_wm_pid, 1)));
  if (v.empty() || v[0] == 0 || v[0] > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v[0]);
}

std::optional<int32_t> active_window_pid(const Connection& conn) {
  const auto active = active_window(conn);
  if (!active) return std::nullopt;
  if (auto pid = window_pid(conn, *active)) return pid;
  // Without a window manager the focus may sit in a child of the client.
  if (auto top = toplevel_of(conn, *active); top && *top != *active) return window_pid(conn, *top);
  return std::nullopt;
}

std::optional<PixelRect> work_area(const Connection& conn) {
  auto atom = [&](std::string_view name) -> xcb_atom_t {
    auto reply = take_reply<xcb_intern_atom_reply_t>(
        conn.xcb(), xcb_intern_atom(conn.xcb(), 1, static_cast<uint16_t>(name.size()), name.data()),
        xcb_intern_atom_reply);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  };
  const xcb_atom_t area_atom = atom("_NET_WORKAREA");
  if (area_atom == XCB_ATOM_NONE) return std::nullopt;
  const xcb_atom_t desktop_atom = atom("_NET_CURRENT_DESKTOP");
  const auto area_cookie = ask_property(conn, conn.root(), area_atom, 4 * 64);
  const std::vector<uint32_t> area = words(take_property(conn, area_cookie));
  if (area.size() < 4) return std::nullopt;
  size_t desktop = 0;
  if (desktop_atom != XCB_ATOM_NONE) {
    const std::vector<uint32_t> current =
        words(take_property(conn, ask_property(conn, conn.root(), desktop_atom, 1)));
    if (!current.empty() && (size_t{current[0]} + 1) * 4 <= area.size()) desktop = current[0];
  }
  const uint32_t* r = area.data() + desktop * 4;
  if (r[2] == 0 || r[3] == 0) return std::nullopt;
  return PixelRect{static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]), r[2], r[3]};
}

std::vector<ReservedEdge> reserved_edges(const Connection& conn) {
  auto atom = [&](std::string_view name) -> xcb_atom_t {
    auto reply = take_reply<xcb_intern_atom_reply_t>(
        conn.xcb(), xcb_intern_atom(conn.xcb(), 1, static_cast<uint16_t>(name.size()), name.data()),
        xcb_intern_atom_reply);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  };
  const xcb_atom_t partial_atom = atom("_NET_WM_STRUT_PARTIAL");
  const xcb_atom_t strut_atom = atom("_NET_WM_STRUT");
  if (partial_atom == XCB_ATOM_NONE && strut_atom == XCB_ATOM_NONE) return {};
  const int64_t w = conn.screen().width_in_pixels;
  const int64_t h = conn.screen().height_in_pixels;
  auto strip = [](int64_t x, int64_t y, int64_t width, int64_t height) {
    return PixelRect{static_cast<int32_t>(x), static_cast<int32_t>(y),
                     static_cast<uint32_t>(std::max<int64_t>(width, 0)),
                     static_cast<uint32_t>(std::max<int64_t>(height, 0))};
  };
  std::vector<ReservedEdge> edges;
  for (const ClientWindow& window : list_clients(conn)) {
    if (!window.on_screen()) continue;
    std::vector<uint32_t> v;
    if (partial_atom != XCB_ATOM_NONE)
      v = words(take_property(conn, ask_property(conn, window.id, partial_atom, 12)));
    if (v.size() < 12) {
      v = strut_atom != XCB_ATOM_NONE
              ? words(take_property(conn, ask_property(conn, window.id, strut_atom, 4)))
              : std::vector<uint32_t>{};
      if (v.size() < 4) continue;
      // The plain form spans each edge whole.
      v.resize(4);
      for (int64_t end : {h, h, w, w}) {
        v.push_back(0);
        v.push_back(static_cast<uint32_t>(end - 1));
      }
    }
    using Side = ReservedEdge::Side;
    if (v[0] > 0) edges.push_back({Side::Left, strip(0, v[4], v[0], int64_t{v[5]} - v[4] + 1)});
    if (v[1] > 0) edges.push_back({Side::Right, strip(w - v[1], v[6], v[1], int64_t{v[7]} - v[6] + 1)});
    if (v[2] > 0) edges.push_back({Side::Top, strip(v[8], 0, int64_t{v[9]} - v[8] + 1, v[2])});
    if (v[3] > 0) edges.push_back({Side::Bottom, strip(v[10], h - v[3], int64_t{v[11]} - v[10] + 1, v[3])});
  }
  return edges;
}

}  // namespace orvel_capture::x11
