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

// Moves the window of `w` to `to` and waits until the server has its
// content there (the window manager may keep its frame's edge just off
// screen).
// A move made while the window manager is still placing a new window can
// be lost, so the move is asked again when it has not happened.
inline bool move_on_server(QWidget* w, QPoint to) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    w->window()->move(to);
    if (picker_test::wait_for(
            [&] {
              const QPoint at = w->window()->mapToGlobal(QPoint(0, 0));
              return at.x() >= to.x() && at.x() < to.x() + 40 && at.y() >= to.y() && at.y() < to.y() + 60 &&
                     placed_on_server(w);
            },
            std::chrono::seconds(5)))
      return true;
    w->window()->move(to + QPoint(10, 10));
    QCoreApplication::processEvents();
  }
  return false;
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
  if (v == nullptr) {
    ADD_FAILURE() << "no editor opened";
    return nullptr;
  }
  if (!move_on_server(v, QPoint(0, 0))) {
    ADD_FAILURE() << "the editor is not at the top-left corner: Qt has it at " << v->window()->pos().x()
                  << "," << v->window()->pos().y();
    return nullptr;
  }
  if (!activate(v)) {
    ADD_FAILURE() << "the editor did not become active: active "
                  << (QApplication::activeWindow() == v->window()) << ", focus " << v->hasFocus()
                  << ", placed " << placed_on_server(v);
    return nullptr;
  }
  return v;
}

}  // namespace editor_test
