#include "capture/x11/connection.hpp"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

namespace orvel_capture::x11 {

namespace {

xcb_screen_t* screen_of(xcb_connection_t* conn, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == number) return it.data;
  }
  return nullptr;
}

bool has_extension(xcb_connection_t* conn, xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(conn, ext);
  return data != nullptr && data->present;
}

}  // namespace

std::expected<std::shared_ptr<Connection>, std::string> Connection::open(const char* display_name) {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(display_name, &screen_number);
  if (int err = xcb_connection_has_error(conn); err != 0) {
    xcb_disconnect(conn);
    return std::unexpected("cannot connect to the X server (xcb error " + std::to_string(err) + ")");
  }
  xcb_screen_t* screen = screen_of(conn, screen_number);
  if (screen == nullptr) {
    xcb_disconnect(conn);
    return std::unexpected(std::string("the X server has no screen ") + std::to_string(screen_number));
  }
  std::shared_ptr<Connection> result(new Connection(conn, screen, screen_number));
  result->intern_atoms();
  result->probe_extensions();
  if (result->broken()) return std::unexpected(std::string("the X server closed the connection"));
  return result;
}

std::shared_ptr<Connection> Connection::shared() {
  // Never destroyed: threads that are still capturing while the process
  // exits would otherwise read a connection that static destruction freed.
  static auto* mutex = new std::mutex;
  static auto* current = new std::shared_ptr<Connection>;
  std::lock_guard lock(*mutex);
  if (*current && !(*current)->broken()) return *current;
  current->reset();
  if (auto opened = open()) *current = std::move(*opened);
  return *current;
}

Connection::Connection(xcb_connection_t* conn, xcb_screen_t* screen, int screen_number)
    : conn_(conn), screen_(screen), screen_number_(screen_number) {}

Connection::~Connection() { xcb_disconnect(conn_); }

void Connection::intern_atoms() {
  const std::string cm_name = "_NET_WM_CM_S" + std::to_string(screen_number_);
  const std::pair<std::string_view, xcb_atom_t*> table[] = {
      {"UTF8_STRING", &atoms_.utf8_string},
      {"WM_STATE", &atoms_.wm_state},
      {"_NET_SUPPORTING_WM_CHECK", &atoms_.net_supporting_wm_check},
      {"_NET_CLIENT_LIST", &atoms_.net_client_list},
      {"_NET_CLIENT_LIST_STACKING", &atoms_.net_client_list_stacking},
      {"_NET_ACTIVE_WINDOW", &atoms_.net_active_window},
      {"_NET_WM_PID", &atoms_.net_wm_pid},
      {"_NET_WM_NAME", &atoms_.net_wm_name},
      {"_NET_FRAME_EXTENTS", &atoms_.net_frame_extents},
      {"_GTK_FRAME_EXTENTS", &atoms_.gtk_frame_extents},
      {"_NET_WM_STATE", &atoms_.net_wm_state},
      {"_NET_WM_STATE_HIDDEN", &atoms_.net_wm_state_hidden},
      {"_NET_WM_STATE_ABOVE", &atoms_.net_wm_state_above},
      {"_NET_WM_WINDOW_TYPE", &atoms_.net_wm_window_type},
      {"_NET_WM_WINDOW_TYPE_DESKTOP", &atoms_.net_wm_window_type_desktop},
      {"_NET_WM_WINDOW_TYPE_DOCK", &atoms_.net_wm_window_type_dock},
      {"_NET_WM_WINDOW_TYPE_TOOLBAR", &atoms_.net_wm_window_type_toolbar},
      {"_NET_WM_WINDOW_TYPE_MENU", &atoms_.net_wm_window_type_menu},
      {"_NET_WM_WINDOW_TYPE_UTILITY", &atoms_.net_wm_window_type_utility},
      {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", &atoms_.net_wm_window_type_dropdown_menu},
      {"_NET_WM_WINDOW_TYPE_POPUP_MENU", &atoms_.net_wm_window_type_popup_menu},
      {"_NET_WM_WINDOW_TYPE_TOOLTIP", &atoms_.net_wm_window_type_tooltip},
      {"_NET_WM_WINDOW_TYPE_NOTIFICATION", &atoms_.net_wm_window_type_notification},
      {"_NET_WM_WINDOW_TYPE_COMBO", &atoms_.net_wm_window_type_combo},
      {"_NET_WM_WINDOW_TYPE_DND", &atoms_.net_wm_window_type_dnd},
      {cm_name, &atoms_.net_wm_cm_screen},
  };
  // Send every request first so that the whole table costs one round trip.
  std::array<xcb_intern_atom_cookie_t, std::size(table)> cookies;
  for (size_t i = 0; i < std::size(table); ++i) {
    cookies[i] =
        xcb_intern_atom(conn_, 0, static_cast<uint16_t>(table[i].first.size()), table[i].first.data());
  }
  for (size_t i = 0; i < std::size(table); ++i) {
    auto reply = take_reply<xcb_intern_atom_reply_t>(conn_, cookies[i], xcb_intern_atom_reply);
    if (reply) *table[i].second = reply->atom;
  }
}

void Connection::probe_extensions() {
  xcb_prefetch_extension_data(conn_, &xcb_shm_id);
  xcb_prefetch_extension_data(conn_, &xcb_randr_id);
  xcb_prefetch_extension_data(conn_, &xcb_composite_id);
  xcb_prefetch_extension_data(conn_, &xcb_xfixes_id);
  xcb_prefetch_extension_data(conn_, &xcb_input_id);
  xcb_prefetch_extension_data(conn_, &xcb_test_id);

  // XFixes and Composite want their version negotiated before first use, so
  // every present extension is asked for its version here, all at once.
  const bool shm = has_extension(conn_, &xcb_shm_id);
  const bool randr = has_extension(conn_, &xcb_randr_id);
  const bool composite = has_extension(conn_, &xcb_composite_id);
  const bool xfixes = has_extension(conn_, &xcb_xfixes_id);
  const bool input = has_extension(conn_, &xcb_input_id);
  const bool test = has_extension(conn_, &xcb_test_id);

  xcb_shm_query_version_cookie_t shm_c{};
  xcb_randr_query_version_cookie_t randr_c{};
  xcb_composite_query_version_cookie_t composite_c{};
  xcb_xfixes_query_version_cookie_t xfixes_c{};
  xcb_input_xi_query_version_cookie_t input_c{};
  xcb_test_get_version_cookie_t test_c{};
  if (shm) shm_c = xcb_shm_query_version(conn_);
  if (randr) randr_c = xcb_randr_query_version(conn_, 1, 6);
  if (composite) composite_c = xcb_composite_query_version(conn_, 0, 4);
  if (xfixes) xfixes_c = xcb_xfixes_query_version(conn_, 5, 0);
  if (input) input_c = xcb_input_xi_query_version(conn_, 2, 2);
  if (test) test_c = xcb_test_get_version(conn_, 2, 2);

  if (shm) {
    extensions_.shm =
        take_reply<xcb_shm_query_version_reply_t>(conn_, shm_c, xcb_shm_query_version_reply) != nullptr;
  }
  if (randr) {
    auto r = take_reply<xcb_randr_query_version_reply_t>(conn_, randr_c, xcb_randr_query_version_reply);
    extensions_.randr_monitors =
        r && (r->major_version > 1 || (r->major_version == 1 && r->minor_version >= 5));
  }
  if (composite) {
    auto r = take_reply<xcb_composite_query_version_reply_t>(conn_, composite_c,
                                                             xcb_composite_query_version_reply);
    extensions_.composite = r && (r->major_version > 0 || r->minor_version >= 2);
  }
  if (xfixes) {
    auto r = take_reply<xcb_xfixes_query_version_reply_t>(conn_, xfixes_c, xcb_xfixes_query_version_reply);
    extensions_.xfixes = r && r->major_version >= 2;
  }
  if (input) {
    auto r = take_reply<xcb_input_xi_query_version_reply_t>(conn_, input_c, xcb_input_xi_query_version_reply);
    extensions_.xinput2 = r && r->major_version >= 2;
  }
  if (test) {
    extensions_.xtest =
        take_reply<xcb_test_get_version_reply_t>(conn_, test_c, xcb_test_get_version_reply) != nullptr;
  }
}

void Connection::sync() const {
  std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

void Connection::discard_events() const {
  while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) std::free(event);
}

uint8_t Connection::bits_per_pixel(uint8_t depth) const {
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  }
  return 0;
}

bool Connection::lsb_first() const {
  return xcb_get_setup(conn_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
}

}  // namespace orvel_capture::x11
