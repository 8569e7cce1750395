// A private X server with a window manager for the benchmarks that measure
// what a user sees (a picker's first frame, a peer's window mapping), and
// XTest input from a connection of the benchmark's own.
#pragma once

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "bench/support/event_wait.hpp"

namespace bench_util {

// XTest on its own connection.
class Input {
 public:
  Input() : conn_(xcb_connect(nullptr, nullptr)), syms_(xcb_key_symbols_alloc(conn_)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~Input() {
    xcb_key_symbols_free(syms_);
    xcb_disconnect(conn_);
  }
  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t root() const { return root_; }
  void key(xcb_keysym_t sym, bool down) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, sym);
    const xcb_keycode_t c = codes ? codes[0] : 0;
    std::free(codes);
    xcb_test_fake_input(conn_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, c, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    xcb_flush(conn_);
  }
  void move(int x, int y) {
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    xcb_flush(conn_);
  }
  void button(bool down) {
    xcb_test_fake_input(conn_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
    xcb_flush(conn_);
  }
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

 private:
  xcb_connection_t* conn_;
  xcb_key_symbols_t* syms_;
  xcb_window_t root_ = 0;
};

}  // namespace bench_util
