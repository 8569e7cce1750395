#include "ui/native/window_position.hpp"

#include <xcb/xcb.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPoint>
#include <QtCore/QPointF>
#include <QtCore/QThread>
#include <QtWidgets/QWidget>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/native/x11.hpp"

namespace orvel_ui::native {

bool resync_window_position(QWidget* window) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (window == nullptr || app == nullptr || QThread::currentThread() != app->thread()) return false;
  QWidget* w = window->window();
  const auto id = x11::window_of(w);
  xcb_connection_t* c = x11::connection();
  if (!id || c == nullptr) return false;
  xcb_translate_coordinates_reply_t* at =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, *id, x11::root(), 0, 0), nullptr);
  if (at == nullptr) return false;
  const QPoint server(at->dst_x, at->dst_y);
  std::free(at);
  const qreal ratio = w->devicePixelRatioF();
  const QPoint believed = (QPointF(w->geometry().topLeft()) * ratio).toPoint();
  if (server == believed) return false;
  // What the window manager should have sent: a synthetic ConfigureNotify
  // carries the position on the root, which Qt takes as it stands.
  xcb_configure_notify_event_t event{};
  event.response_type = XCB_CONFIGURE_NOTIFY;
  event.event = *id;
  event.window = *id;
  event.above_sibling = XCB_WINDOW_NONE;
  event.x = static_cast<int16_t>(server.x());
  event.y = static_cast<int16_t>(server.y());
  event.width = static_cast<uint16_t>(std::lround(w->width() * ratio));
  event.height = static_cast<uint16_t>(std::lround(w->height() * ratio));
  char bytes[32] = {};
  static_assert(sizeof event <= sizeof bytes);
  std::memcpy(bytes, &event, sizeof event);
  xcb_send_event(c, 0, *id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, bytes);
  xcb_flush(c);
  return true;
}

}  // namespace orvel_ui::native
