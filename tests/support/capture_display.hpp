// A private X server for a whole test suite of a binary that uses the capture
// layer. Header only: the support sources are built into every test binary,
// and only some of them link the capture layer.
#pragma once

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "capture/x11/connection.hpp"
#include "support/x_server.hpp"

namespace test_support {

// Whether the capture layer's connection reaches the server at $DISPLAY: a
// mark put on that server's root window must be visible through it.
inline bool capture_layer_on_display() {
  xcb_connection_t* own = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(own)) {
    xcb_disconnect(own);
    return false;
  }
  const char name[] = "GLIMARA_TEST_DISPLAY_MARK";
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(own)).data->root;
  xcb_intern_atom_reply_t* a =
      xcb_intern_atom_reply(own, xcb_intern_atom(own, 0, sizeof name - 1, name), nullptr);
  const uint32_t mark = static_cast<uint32_t>(getpid());
  if (a) {
    xcb_change_property(own, XCB_PROP_MODE_REPLACE, root, a->atom, XCB_ATOM_CARDINAL, 32, 1, &mark);
    free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
  }
  bool seen = false;
  if (auto shared = orvel_capture::x11::Connection::shared(); shared && a) {
    xcb_connection_t* c = shared->xcb();
    xcb_intern_atom_reply_t* b =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (b && b->atom != XCB_ATOM_NONE) {
      xcb_get_property_reply_t* p = xcb_get_property_reply(
          c, xcb_get_property(c, 0, shared->root(), b->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
      seen = p && xcb_get_property_value_length(p) == 4 &&
             *static_cast<const uint32_t*>(xcb_get_property_value(p)) == mark;
      free(p);
    }
    free(b);
  }
  if (a) xcb_delete_property(own, root, a->atom);
  free(a);
  xcb_disconnect(own);
  return seen;
}

// Call from SetUpTestSuite. Windows, the pointer and the screen belong to the
// server, and ctest runs test processes side by side: each process gets its
// own server for the rest of its life. When the capture layer of this process
// already talks to another server (earlier suites of a whole-binary run opened
// it), the suite stays on that one.
inline void private_display_for_process() {
  static std::optional<PrivateXServer> server;
  static bool done = false;
  if (done) return;
  done = true;
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> original = display ? std::optional<std::string>(display) : std::nullopt;
  server.emplace();
  if (!capture_layer_on_display()) {
    server.reset();
    if (original) setenv("DISPLAY", original->c_str(), 1);
  }
}

}  // namespace test_support
