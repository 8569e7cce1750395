// What the editor's output tests on a real X server share: an editor put at
// the screen's top-left corner and waited for until the server has it there
// too, so that XTest clicks land where Qt says its controls are.
#pragma once

#include <xcb/xcb.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdlib>

#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"

namespace editor_test {

// Whether the X server has the window of `w` where Qt thinks it is.
inline bool placed_on_server(const QWidget* w) {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
      conn, xcb_translate_coordinates(conn, static_cast<xcb_window_t>(w->window()->winId()), root, 0, 0),
      nullptr);
  const bool same = r != nullptr && QPoint(r->dst_x, r->dst_y) == w->window()->mapToGlobal(QPoint(0, 0));
  std::free(r);
  xcb_disconnect(conn);
  return same;
}

// Moves the window of `w` to `to` and waits until the server agrees.
inline bool move_on_server(QWidget* w, QPoint to) {
  w->window()->move(to);
  return picker_test::wait_for([&] { return w->window()->pos() == to && placed_on_server(w); });
}

// Brings the editor's window forward with the keyboard in the editor.
inline bool activate(orvel_ui::windows::ShotAnnotateView* v) {
  v->window()->activateWindow();
  v->window()->raise();
  v->setFocus();
  return picker_test::wait_for(
      [&] { return QApplication::activeWindow() == v->window() && v->hasFocus() && placed_on_server(v); });
}

// An editor at the screen's top-left corner (centred on the 1200 px monitor
// the 1432 px window would start off screen), active.
inline orvel_ui::windows::ShotAnnotateView* place_editor(orvel_ui::windows::ShotAnnotateView* v) {
  if (v == nullptr || !move_on_server(v, QPoint(0, 0)) || !activate(v)) return nullptr;
  return v;
}

}  // namespace editor_test
