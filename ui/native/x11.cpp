#include "ui/native/x11.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/render.h>
#include <xcb/xcbext.h>

#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace orvel_ui::native::x11 {

namespace {

struct Free {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

}  // namespace

xcb_connection_t* connection() {
  auto* app = qGuiApp;
  if (app == nullptr) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t root() {
  xcb_connection_t* c = connection();
  if (c == nullptr) return XCB_WINDOW_NONE;
  // Qt's default screen is the first one the setup lists on Xvfb and on
  // ordinary single-screen servers.
  return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

void sync() {
  if (xcb_connection_t* c = connection())
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::optional<xcb_window_t> window_of(const QWidget* window) {
  if (connection() == nullptr || window == nullptr) return std::nullopt;
  const QWidget* top = window->window();
  if (!top->testAttribute(Qt::WA_WState_Created) || top->windowHandle() == nullptr) return std::nullopt;
  return static_cast<xcb_window_t>(top->winId());
}

std::optional<xcb_window_t> frame_of(xcb_window_t window) {
  xcb_connection_t* c = connection();
  if (c == nullptr) return std::nullopt;
  xcb_window_t current = window;
  for (int depth = 0; depth < 16; ++depth) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr));
    if (!tree) return std::nullopt;
    if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return current;
    current = tree->parent;
  }
  return std::nullopt;
}

std::vector<xcb_window_t> stacking_order() {
  xcb_connection_t* c = connection();
  if (c == nullptr) return {};
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root()), nullptr));
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  return {children, children + xcb_query_tree_children_length(tree.get())};
}

StackingAndFrames stacking_order_and_frames(const std::vector<xcb_window_t>& windows) {
  StackingAndFrames out;
  out.frames.resize(windows.size());
  xcb_connection_t* c = connection();
  if (c == nullptr) return out;
  const xcb_query_tree_cookie_t order_cookie = xcb_query_tree(c, root());
  std::vector<xcb_window_t> current = windows;
  std::vector<size_t> pending(windows.size());
  for (size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  for (int depth = 0; depth < 16 && !pending.empty(); ++depth) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(pending.size());
    for (size_t i : pending) cookies.push_back(xcb_query_tree(c, current[i]));
    std::vector<size_t> deeper;
    for (size_t k = 0; k < pending.size(); ++k) {
      const size_t i = pending[k];
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookies[k], nullptr));
      if (!tree) continue;
      if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) {
        out.frames[i] = current[i];
      } else {
        current[i] = tree->parent;
        deeper.push_back(i);
      }
    }
    pending = std::move(deeper);
  }
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, order_cookie, nullptr));
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    out.order.assign(children, children + xcb_query_tree_children_length(tree.get()));
  }
  return out;
}

xcb_atom_t atom(std::string_view name) {
  static std::map<std::string, xcb_atom_t, std::less<>> cache;
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  xcb_connection_t* c = connection();
  if (c == nullptr) return XCB_ATOM_NONE;
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  if (a != XCB_ATOM_NONE) cache.emplace(std::string(name), a);
  return a;
}

namespace {

// RENDER's picture format for `visual`, asked of the server once per process.
std::optional<xcb_render_pictformat_t> format_of(xcb_connection_t* c, xcb_visualid_t visual) {
  static Reply<xcb_render_query_pict_formats_reply_t> formats;
  static bool asked = false;
  if (!std::exchange(asked, true)) {
    formats.reset(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
  }
  if (!formats) return std::nullopt;
  for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem;
       xcb_render_pictscreen_next(&s)) {
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d)) {
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v)) {
        if (v.data->visual == visual) return v.data->format;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool screen_shows_through_new_windows() {
  xcb_connection_t* c = connection();
  if (c == nullptr || compositor_running()) return false;
  // Asked of the server once per connection: xcb keeps the answer, and the
  // area picker asks before every first frame.
  static xcb_extension_t xwayland{"XWAYLAND", 0};
  const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c, &xwayland);
  return reply != nullptr && !reply->present;
}

namespace {

// The visual and depth of a top-level's native window, asked of the server
// once for each native window it gets and kept on the widget: the area
// picker's windows outlive its sessions, and their first frame then waits on
// no round trip.
std::optional<std::pair<xcb_visualid_t, uint8_t>> visual_of(xcb_connection_t* c, QWidget* top,
                                                            xcb_window_t w) {
  constexpr const char* kKept = "glimara-x11-visual";
  const QList<quint32> kept = top->property(kKept).value<QList<quint32>>();
  if (kept.size() == 3 && kept[0] == w) return std::pair{kept[1], static_cast<uint8_t>(kept[2])};
  // Both asked at once: one round trip.
  const auto attributes_asked = xcb_get_window_attributes(c, w);
  const auto geometry_asked = xcb_get_geometry(c, w);
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, attributes_asked, nullptr));
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometry_asked, nullptr));
  if (!attributes || !geometry) return std::nullopt;
  top->setProperty(kKept, QVariant::fromValue(QList<quint32>{w, attributes->visual, geometry->depth}));
  return std::pair{attributes->visual, geometry->depth};
}

}  // namespace

bool darken_on_server(const QWidget* window, double alpha) {
  xcb_connection_t* c = connection();
  const std::optional<xcb_window_t> w = window_of(window);
  // Mapped by Qt on this same connection, which the server takes in order:
  // the fill below comes after the map whether or not it is through yet.
  if (c == nullptr || !w || !window->window()->isVisible()) return false;
  const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
  if (render == nullptr || !render->present) return false;
  const std::optional<std::pair<xcb_visualid_t, uint8_t>> kind =
      visual_of(c, const_cast<QWidget*>(window->window()), *w);
  if (!kind || kind->second != xcb_setup_roots_iterator(xcb_get_setup(c)).data->root_depth) return false;
  const std::optional<xcb_render_pictformat_t> format = format_of(c, kind->first);
  if (!format) return false;
  const xcb_render_picture_t picture = xcb_generate_id(c);
  xcb_render_create_picture(c, picture, *w, *format, 0, nullptr);
  // Premultiplied: black of any opacity has no colour. The whole window,
  // however large: the server clips the fill to it.
  const xcb_render_color_t black{0, 0, 0, static_cast<uint16_t>(std::clamp(alpha, 0.0, 1.0) * 0xFFFF + 0.5)};
  const xcb_rectangle_t whole{0, 0, UINT16_MAX, UINT16_MAX};
  xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_OVER, picture, black, 1, &whole);
  xcb_render_free_picture(c, picture);
  xcb_flush(c);
  return true;
}

bool compositor_running() {
  xcb_connection_t* c = connection();
  if (c == nullptr) return false;
  const xcb_atom_t cm = atom("_NET_WM_CM_S0");
  if (cm == XCB_ATOM_NONE) return false;
  Reply<xcb_get_selection_owner_reply_t> r(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, cm), nullptr));
  return r && r->owner != XCB_WINDOW_NONE;
}

namespace {

std::vector<xcb_atom_t> net_wm_states(xcb_connection_t* c, xcb_window_t w) {
  Reply<xcb_get_property_reply_t> p(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr));
  if (!p || p->format != 32) return {};
  const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(p.get()));
  return {v, v + xcb_get_property_value_length(p.get()) / 4};
}

}  // namespace

void set_net_wm_state(const QWidget* window, std::string_view state, bool on) {
  xcb_connection_t* c = connection();
  const auto w = window_of(window);
  if (c == nullptr || !w) return;
  const xcb_atom_t net_state = atom("_NET_WM_STATE");
  const xcb_atom_t wanted = atom(state);
  if (window->window()->isVisible()) {
    // A mapped window's state belongs to the window manager: ask it.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = *w;
    ev.type = net_state;
    ev.data.data32[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    ev.data.data32[1] = wanted;
    ev.data.data32[2] = 0;
    ev.data.data32[3] = 1;  // a normal application
    xcb_send_event(c, 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
  } else {
    set_net_wm_state_property(window, state, on);
  }
}

void set_net_wm_state_property(const QWidget* window, std::string_view state, bool on) {
  xcb_connection_t* c = connection();
  const auto w = window_of(window);
  if (c == nullptr || !w) return;
  const xcb_atom_t wanted = atom(state);
  std::vector<xcb_atom_t> states = net_wm_states(c, *w);
  const bool has = std::find(states.begin(), states.end(), wanted) != states.end();
  if (has == on) return;
  std::erase(states, wanted);
  if (on) states.push_back(wanted);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, *w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(states.size()), states.data());
  xcb_flush(c);
}

bool has_net_wm_state(const QWidget* window, std::string_view state) {
  xcb_connection_t* c = connection();
  const auto w = window_of(window);
  if (c == nullptr || !w) return false;
  const std::vector<xcb_atom_t> states = net_wm_states(c, *w);
  return std::find(states.begin(), states.end(), atom(state)) != states.end();
}

}  // namespace orvel_ui::native::x11
