#include "ui/windows/app_bar_options.hpp"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>

namespace orvel_ui::windows {

WindowOptions app_bar_options(const QString& title, WindowLevel level, QSizeF size, QSize min_size,
                              int bottom_gap) {
  WindowOptions o;
  o.title = title;
  o.title_bar = false;
  o.focus = true;
  o.show = true;
  o.kind = WindowKind::PopUp;
  o.movable = true;
  o.resizable = false;
  o.minimizable = false;
  o.background = WindowBackground::Blurred;
  o.level = level;
  o.capture = CaptureVisibility::WithBar;
  o.min_size = min_size;
  o.corner_radius = 16;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect d = screen->geometry();
    const int x = static_cast<int>(std::lround(d.x() + (d.width() - size.width()) * 0.5));
    const int y = static_cast<int>(std::lround(d.y() + d.height() - size.height() - bottom_gap));
    o.bounds = QRect(QPoint(x, y), QSize(static_cast<int>(std::lround(size.width())),
                                         static_cast<int>(std::lround(size.height()))));
  }
  return o;
}

QRect bar_frame_for_size(const QRect& current, QSize size, const QRect& available) {
  QRect frame(QPoint(0, 0), size);
  frame.moveLeft(current.x() + (current.width() - size.width()) / 2);
  frame.moveBottom(current.bottom());
  if (available.isEmpty()) return frame;
  // Right and bottom first, so that a bar larger than the area keeps its
  // top-left corner (and its title row) on screen.
  if (frame.right() > available.right()) frame.moveRight(available.right());
  if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
  if (frame.left() < available.left()) frame.moveLeft(available.left());
  if (frame.top() < available.top()) frame.moveTop(available.top());
  return frame;
}

QRect app_bar_frame(const QWidget* window, QSize size, int bottom_gap) {
  const auto* frame = qobject_cast<const WindowFrame*>(window);
  QRect anchor = window->geometry();
  const QScreen* primary = QGuiApplication::primaryScreen();
  if ((frame == nullptr || !frame->moved_by_user()) && primary != nullptr) {
    const QRect d = primary->geometry();
    // Rounded as the window was opened, so a bar back at its first size is
    // back at its first place.
    const int x = d.x() + static_cast<int>(std::lround((d.width() - size.width()) * 0.5));
    anchor = QRect(QPoint(x, d.bottom() + 1 - bottom_gap - size.height()), size);
  }
  const QScreen* screen = window->screen() != nullptr ? window->screen() : primary;
  return bar_frame_for_size(anchor, size, screen != nullptr ? screen->availableGeometry() : QRect());
}

void place_app_bar(QWidget* window, QSize size, int bottom_gap) {
  const QRect frame = app_bar_frame(window, size, bottom_gap);
  resize_window(window, size);
  window->move(frame.topLeft());
}

QSize round_size(QSizeF size) {
  auto r = [](qreal v) { return int(std::clamp(std::round(v), 0.0, 65535.0)); };
  return {r(size.width()), r(size.height())};
}

bool Placement::step(QSize wanted, bool settled) {
  if (!placed_size || *placed_size != wanted) {
    placed_size = wanted;
    attempts = settled ? 0 : 1;
    return true;
  }
  if (settled || attempts >= kMaxPlaceAttempts) return false;
  ++attempts;
  return true;
}

}  // namespace orvel_ui::windows
