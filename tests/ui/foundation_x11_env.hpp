// The environment of the UI layer's window tests: a private Xvfb with openbox
// for this test process, a QApplication on it, a second X connection of the
// test's own that looks at the server the way another client would, and
// XTest input.
#pragma once

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "support/openbox.hpp"
#include "support/runtime_dir.hpp"
#include "support/x_server.hpp"

namespace foundation_test {

// Creates the process's server, window manager and application once.
inline void ensure_desktop() {
  static std::optional<test_support::PrivateXServer> server;
  static std::optional<test_support::Openbox> wm;
  if (QCoreApplication::instance() != nullptr) return;
  server.emplace();
  wm.emplace();
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  (void)test_support::make_runtime_dir("ui-x11");
  static int argc = 1;
  static char arg0[] = "glimara_test";
  static char* argv[] = {arg0, nullptr};
  new QApplication(argc, argv);  // lives as long as the process
}

// The test's own view of the server.
class Observer {
 public:
  Observer() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Observer() { xcb_disconnect(c_); }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  xcb_connection_t* conn() const { return c_; }
  xcb_window_t root() const { return root_; }

  void sync() const { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // The root's child that holds `w` (its frame).
  std::optional<xcb_window_t> frame(xcb_window_t w) const {
    for (int i = 0; i < 16; ++i) {
      xcb_query_tree_reply_t* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
      if (t == nullptr) return std::nullopt;
      const xcb_window_t parent = t->parent;
      std::free(t);
      if (parent == root_) return w;
      w = parent;
    }
    return std::nullopt;
  }

  // Position of the widget's frame in the root's stacking order (bottom 0);
  // -1 when it is not there.
  int stack_index(const QWidget* widget) const {
    const auto f = frame(static_cast<xcb_window_t>(widget->window()->winId()));
    if (!f) return -1;
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (t == nullptr) return -1;
    const xcb_window_t* children = xcb_query_tree_children(t);
    const int n = xcb_query_tree_children_length(t);
    int index = -1;
    for (int i = 0; i < n; ++i)
      if (children[i] == *f) index = i;
    std::free(t);
    return index;
  }

  bool above(const QWidget* upper, const QWidget* lower) const {
    const int u = stack_index(upper);
    const int l = stack_index(lower);
    return u >= 0 && l >= 0 && u > l;
  }

  // Whether a click at global (x, y) would hit the widget's frame: the
  // window manager copies a client's input shape onto its frame on its own
  // schedule, so tests wait for this before they click.
  bool input_covers(const QWidget* widget, int x, int y) const {
    const auto f = frame(static_cast<xcb_window_t>(widget->window()->winId()));
    if (!f) return false;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, *f), nullptr);
    if (g == nullptr) return false;
    const int lx = x - g->x - g->border_width;
    const int ly = y - g->y - g->border_width;
    std::free(g);
    xcb_shape_get_rectangles_reply_t* r =
        xcb_shape_get_rectangles_reply(c_, xcb_shape_get_rectangles(c_, *f, XCB_SHAPE_SK_INPUT), nullptr);
    if (r == nullptr) return false;
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r);
    bool hit = false;
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r); ++i) {
      const xcb_rectangle_t& q = rects[i];
      if (lx >= q.x && lx < q.x + q.width && ly >= q.y && ly < q.y + q.height) hit = true;
    }
    std::free(r);
    return hit;
  }

  void move_pointer(int x, int y) const {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    sync();
  }
  void button(bool down) const {
    xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0,
                        0);
    sync();
  }
  // Presses or releases the key that carries `keysym`.
  void key(uint32_t keysym, bool down) const {
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c_);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, keysym);
    if (codes != nullptr && codes[0] != XCB_NO_SYMBOL) {
      xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, codes[0], XCB_CURRENT_TIME, root_, 0, 0,
                          0);
    }
    std::free(codes);
    xcb_key_symbols_free(syms);
    sync();
  }
  void right_click() const {
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 3, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 3, XCB_CURRENT_TIME, root_, 0, 0, 0);
    sync();
  }

  // Whether the window's _NET_WM_STATE lists the state named `name`.
  bool has_state(const QWidget* widget, const char* name) const {
    const auto w = static_cast<xcb_window_t>(widget->window()->winId());
    auto atom = [&](const char* n) {
      xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
          c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(n)), n), nullptr);
      const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
      std::free(r);
      return a;
    };
    const xcb_atom_t wanted = atom(name);
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
    bool found = false;
    if (p != nullptr && p->format == 32) {
      const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(p));
      for (int i = 0; i < xcb_get_property_value_length(p) / 4; ++i) found = found || v[i] == wanted;
    }
    std::free(p);
    return found;
  }

  void click(int x, int y) const {
    move_pointer(x, y);
    button(true);
    button(false);
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
};

// Waits for `done` while Qt handles its events; generous for loaded machines.
inline bool wait_for(const std::function<bool()>& done, int timeout_ms = 15000) {
  return QTest::qWaitFor(done, timeout_ms);
}

// Waits for `done` without letting Qt handle anything, so that the
// application cannot react to what the test observes in the meantime.
inline bool wait_frozen(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace foundation_test
