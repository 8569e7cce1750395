// One X server connection with the atoms and extensions the capture layer
// uses. libxcb is thread-safe, so one process-wide connection (`shared`)
// serves every query and still from any thread; a component that needs its
// own event stream or its own shared-memory traffic (the screen stream, the
// input monitor) opens a private one with `open`.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

namespace orvel_capture::x11 {

// Frees a reply or error that libxcb allocated.
struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Collects a reply, dropping the error (absence is enough for the callers).
template <class T, class Cookie, class Fn>
Reply<T> take_reply(xcb_connection_t* c, Cookie cookie, Fn reply_fn) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(reply_fn(c, cookie, &error));
  std::free(error);
  return reply;
}

// Atoms interned once per connection.
struct Atoms {
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  xcb_atom_t wm_state = XCB_ATOM_NONE;
  xcb_atom_t net_supporting_wm_check = XCB_ATOM_NONE;
  xcb_atom_t net_client_list = XCB_ATOM_NONE;
  xcb_atom_t net_client_list_stacking = XCB_ATOM_NONE;
  xcb_atom_t net_active_window = XCB_ATOM_NONE;
  xcb_atom_t net_wm_pid = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name = XCB_ATOM_NONE;
  xcb_atom_t net_frame_extents = XCB_ATOM_NONE;
  xcb_atom_t gtk_frame_extents = XCB_ATOM_NONE;
  xcb_atom_t net_wm_state = XCB_ATOM_NONE;
  xcb_atom_t net_wm_state_hidden = XCB_ATOM_NONE;
  xcb_atom_t net_wm_state_above = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_desktop = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_dock = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_toolbar = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_menu = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_utility = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_dropdown_menu = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_popup_menu = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_tooltip = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_notification = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_combo = XCB_ATOM_NONE;
  xcb_atom_t net_wm_window_type_dnd = XCB_ATOM_NONE;
  // _NET_WM_CM_S<n> of this connection's screen: owned while a compositing manager runs.
  xcb_atom_t net_wm_cm_screen = XCB_ATOM_NONE;
};

// What the server offers, probed once when the connection opens.
struct Extensions {
  bool shm = false;             // MIT-SHM (a segment attach may still fail, e.g. on a remote server)
  bool randr_monitors = false;  // RandR 1.5 monitor list
  bool composite = false;       // Composite 0.2+ (NameWindowPixmap)
  bool xfixes = false;          // XFixes 2+ (regions, input shapes, cursor image)
  bool xinput2 = false;         // XInput 2.0+
  bool xtest = false;
};

class Connection {
 public:
  // Connects to `display_name` (null: $DISPLAY). The error is a short
  // English reason for diagnostics.
  static std::expected<std::shared_ptr<Connection>, std::string> open(const char* display_name = nullptr);

  // The process-wide connection, opened on first use and opened again when
  // the server has gone away since. Null when no X server answers.
  static std::shared_ptr<Connection> shared();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  xcb_connection_t* xcb() const { return conn_; }
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }
  int screen_number() const { return screen_number_; }
  const Atoms& atoms() const { return atoms_; }
  const Extensions& extensions() const { return extensions_; }

  // True once the connection is unusable (server gone, protocol error).
  bool broken() const { return xcb_connection_has_error(conn_) != 0; }

  // Waits until the server has processed every request sent so far.
  void sync() const;

  // Drops queued events and asynchronous errors. The shared connection
  // selects no events, so its queue only ever holds errors of requests that
  // have no reply (a window that vanished before it was unmapped, say).
  void discard_events() const;

  // The bits per pixel the server uses for images of `depth`; 0 when unknown.
  uint8_t bits_per_pixel(uint8_t depth) const;
  // Whether images come in the least-significant-byte-first order that
  // BGRA memory needs.
  bool lsb_first() const;

 private:
  Connection(xcb_connection_t* conn, xcb_screen_t* screen, int screen_number);
  void intern_atoms();
  void probe_extensions();

  xcb_connection_t* conn_;
  xcb_screen_t* screen_;  // points into the setup data owned by conn_
  int screen_number_;
  Atoms atoms_;
  Extensions extensions_;
};

}  // namespace orvel_capture::x11
